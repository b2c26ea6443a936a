/*
 * Opens a Wi-Fi hotspot by talking to NetworkManager over D-Bus. NmTethering finds the connection
 * that carries the internet, checks permission and hardware, and creates an NmManager for a Wi-Fi
 * device that connection does not use. The manager adds a profile, activates it, polls until it is
 * up, and deactivates it later. Both share one private Bus, whose call() sends a request and
 * blocks for the reply. Replies are decoded into Node trees, and settings are encoded from Value
 * and Dict. Profiles must be configured before tethering is started.
 */
#include "platform/network_manager.hpp"

#include <dbus/dbus.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace vorlana::platform {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kRootPath = "/org/freedesktop/NetworkManager";
constexpr const char* kRootIface = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
// Sharing a Wi-Fi connection is what an administrator's policy can forbid.
constexpr const char* kSharePermission = "org.freedesktop.NetworkManager.wifi.share.protected";

constexpr uint32_t kDeviceTypeWifi = 2;
// One bit of a mask, tested with &, unlike the type and state numbers around it, which are
// compared whole.
constexpr uint32_t kWifiCapabilityAccessPoint = 0x40;
constexpr uint32_t kActiveActivated = 2;
// Also assumed when the state of an active connection can no longer be read.
constexpr uint32_t kActiveDeactivated = 4;

// A value read off the bus: strings and object paths as text, every integer as a number,
// arrays, structs and dictionary entries as items (an entry holds key and value).
struct Node {
    int type = DBUS_TYPE_INVALID;
    std::string text;
    uint64_t number = 0;
    std::vector<Node> items;

    // The value of a dictionary's entry with this string key; none when absent.
    const Node* field(std::string_view key) const {
        // Linear search, first match wins. The pointer refers into this node's items, so it is
        // valid only while the node lives unchanged. On a node that is not a dictionary nothing
        // matches and the result is null, so lookups can be chained with one null check per step.
        for (const Node& e : items)
            if (e.type == DBUS_TYPE_DICT_ENTRY && e.items.size() == 2 && e.items[0].text == key) return &e.items[1];
        return nullptr;
    }
};

// Decodes the argument under the iterator, recursing into containers, and leaves the iterator
// where it is; the caller moves on.
Node read_node(DBusMessageIter* it) {
    Node n;
    n.type = dbus_message_iter_get_arg_type(it);
    switch (n.type) {
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH:
        case DBUS_TYPE_SIGNATURE: {
            const char* s = nullptr;
            dbus_message_iter_get_basic(it, &s);
            n.text = s ? s : "";
            break;
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b = 0;
            dbus_message_iter_get_basic(it, &b);
            n.number = b ? 1 : 0;
            break;
        }
        case DBUS_TYPE_BYTE: {
            uint8_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            n.number = v;
            break;
        }
        case DBUS_TYPE_INT16:
        case DBUS_TYPE_UINT16: {
            // libdbus copies by width, so signed and unsigned share a case. A signed value is not
            // sign-extended: an INT16 of −1 is stored as 65535.
            uint16_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            n.number = v;
            break;
        }
        case DBUS_TYPE_INT32:
        case DBUS_TYPE_UINT32: {
            uint32_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            n.number = v;
            break;
        }
        case DBUS_TYPE_INT64:
        case DBUS_TYPE_UINT64: {
            uint64_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            n.number = v;
            break;
        }
        case DBUS_TYPE_VARIANT:
        case DBUS_TYPE_ARRAY:
        case DBUS_TYPE_STRUCT:
        case DBUS_TYPE_DICT_ENTRY: {
            DBusMessageIter sub;
            dbus_message_iter_recurse(it, &sub);
            // An iterator past the last element reports the invalid type, which also makes an
            // empty container yield no items.
            while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
                n.items.push_back(read_node(&sub));
                dbus_message_iter_next(&sub);
            }
            // A variant is replaced by what it holds, so callers never see the wrapper: in a{sv}
            // the second item of an entry is the value itself, and field() can return it directly.
            if (n.type == DBUS_TYPE_VARIANT && n.items.size() == 1) return std::move(n.items[0]);
            break;
        }
        // Other types, such as doubles, keep only their type code, with empty text and a zero
        // number.
        default:
            break;
    }
    return n;
}

// A value to write: the settings dictionaries NetworkManager takes (a{sa{sv}}).
struct Entry;
using Dict = std::vector<Entry>;
// The order of the alternatives is relied on by signature_of, which selects by index; change the
// two together.
struct Value {
    std::variant<std::string, std::vector<uint8_t>, bool, uint32_t, std::vector<std::string>, std::vector<Dict>> v;
};
struct Entry {
    std::string key;
    Value value;
};

// The D-Bus signature a variant must declare before its content is written. It has to agree with
// what append_value then appends: Value{false} has index 2, so it is announced as "b" and written
// as a boolean.
const char* signature_of(const Value& value) {
    switch (value.v.index()) {
        case 0:
            return "s";
        case 1:
            return "ay";
        case 2:
            return "b";
        case 3:
            return "u";
        case 4:
            return "as";
        default:
            return "aa{sv}";
    }
}

// Declared early because the two functions call each other: a value may be a list of dictionaries,
// whose entries again hold values.
void append_dict(DBusMessageIter* it, const Dict& dict);

void append_value(DBusMessageIter* it, const Value& value) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                const char* s = x.c_str();
                // libdbus takes the address of the value, which for a string means the address of
                // the char pointer. The text is copied into the message.
                dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                DBusMessageIter arr;
                dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &arr);
                const uint8_t* data = x.data();
                // Takes the address of the data pointer and writes all bytes in one block; the
                // element type must have a fixed size.
                dbus_message_iter_append_fixed_array(&arr, DBUS_TYPE_BYTE, &data, static_cast<int>(x.size()));
                dbus_message_iter_close_container(it, &arr);
            } else if constexpr (std::is_same_v<T, bool>) {
                // A D-Bus boolean is read from 32 bits, so the one-byte bool is widened first and
                // its own address is not passed.
                dbus_bool_t b = x ? 1 : 0;
                dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &x);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                DBusMessageIter arr;
                dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &arr);
                for (const std::string& s : x) {
                    const char* c = s.c_str();
                    dbus_message_iter_append_basic(&arr, DBUS_TYPE_STRING, &c);
                }
                dbus_message_iter_close_container(it, &arr);
            } else {
                DBusMessageIter arr;
                // The element signature is given explicitly, so an empty list still has a complete
                // type.
                dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "a{sv}", &arr);
                for (const Dict& d : x) append_dict(&arr, d);
                dbus_message_iter_close_container(it, &arr);
            }
        },
        value.v);
}

// a{sv}
void append_dict(DBusMessageIter* it, const Dict& dict) {
    DBusMessageIter arr;
    // The signature here is that of one element, without the leading "a" that the array type
    // itself supplies.
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &arr);
    for (const auto& [key, value] : dict) {
        DBusMessageIter entry, var;
        // Dictionary entries take no signature; it follows from the array that contains them.
        dbus_message_iter_open_container(&arr, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* k = key.c_str();
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature_of(value), &var);
        append_value(&var, value);
        // Containers are closed from the inside out; a parent cannot be appended to while its
        // child is open.
        dbus_message_iter_close_container(&entry, &var);
        dbus_message_iter_close_container(&arr, &entry);
    }
    dbus_message_iter_close_container(it, &arr);
}

// a{sa{sv}}
void append_settings(DBusMessageIter* it, const std::vector<std::pair<std::string, Dict>>& settings) {
    DBusMessageIter arr;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sa{sv}}", &arr);
    for (const auto& [name, dict] : settings) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&arr, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* k = name.c_str();
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
        // Unlike the values inside a section, the section's dictionary is written directly,
        // without a variant around it.
        append_dict(&entry, dict);
        dbus_message_iter_close_container(&arr, &entry);
    }
    dbus_message_iter_close_container(it, &arr);
}

// Drops one reference; unique_ptr does not call it for a null message.
struct MessageDeleter {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// One private connection to the bus, closed by the destructor.
class Bus {
public:
    static TetheringResult<std::shared_ptr<Bus>> open(const NetworkManagerConfig& config) {
        static std::once_flag threads;
        // libdbus needs its locks set up before connections are used from several threads;
        // call_once makes that happen a single time per process.
        std::call_once(threads, [] { dbus_threads_init_default(); });
        DBusError err;
        dbus_error_init(&err);
        DBusConnection* c = nullptr;
        // Without a configured address the system bus is used, and libdbus registers the
        // connection itself. A connection opened by address is not registered, so
        // dbus_bus_register must follow before the bus accepts method calls on it.
        if (config.bus_address.empty()) {
            c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
        } else {
            c = dbus_connection_open_private(config.bus_address.c_str(), &err);
            if (c && !dbus_bus_register(c, &err)) {
                // A private connection has to be closed explicitly before its last reference is
                // dropped.
                dbus_connection_close(c);
                dbus_connection_unref(c);
                c = nullptr;
            }
        }
        if (!c) return std::unexpected(take(err));
        // Connections obtained through dbus_bus_get_private end the whole process by default when
        // the bus goes away; this turns that off.
        dbus_connection_set_exit_on_disconnect(c, false);
        return std::shared_ptr<Bus>(new Bus(c, config));
    }

    // Runs when the last shared_ptr is gone, so a manager can go on using the connection after the
    // NmTethering that opened it has been destroyed.
    ~Bus() {
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Calls a method; fill appends the arguments. The reply's arguments, each as a node.
    TetheringResult<std::vector<Node>> call(const std::string& path, const char* iface, const char* method,
                                            const std::function<void(DBusMessageIter*)>& fill = {}) {
        // Every call goes to the NetworkManager service; only path, interface and method vary.
        Message msg(dbus_message_new_method_call(kService, path.c_str(), iface, method));
        if (!msg) return std::unexpected(std::string("D-Bus: bellek yetmedi"));
        if (fill) {
            DBusMessageIter it;
            dbus_message_iter_init_append(msg.get(), &it);
            fill(&it);
        }
        DBusError err;
        dbus_error_init(&err);
        // Blocks the calling thread until the reply or the timeout, which libdbus takes in
        // milliseconds. An error reply from the service also gives null here and sets err, so a
        // non-null reply is a real answer.
        Message reply(dbus_connection_send_with_reply_and_block(conn_, msg.get(),
                                                                static_cast<int>(config_.call_timeout.count()), &err));
        if (!reply) return std::unexpected(take(err));
        std::vector<Node> out;
        DBusMessageIter it;
        // False for a reply without arguments, which is a success with an empty list. Callers that
        // need a value check for that themselves.
        if (dbus_message_iter_init(reply.get(), &it)) {
            do {
                out.push_back(read_node(&it));
            } while (dbus_message_iter_next(&it));
        }
        return out;
    }

    TetheringResult<Node> property(const std::string& path, const char* iface, const char* name) {
        // Get takes the interface and the property name and answers with one variant, which
        // read_node has already unwrapped, so the front node is the property's value.
        auto reply = call(path, kPropertiesIface, "Get", [&](DBusMessageIter* it) {
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &iface);
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &name);
        });
        if (!reply) return std::unexpected(reply.error());
        if (reply->empty()) return std::unexpected(std::string("D-Bus: boş yanıt: ") + name);
        return std::move(reply->front());
    }

    const NetworkManagerConfig& config() const { return config_; }

private:
    Bus(DBusConnection* c, const NetworkManagerConfig& config) : conn_(c), config_(config) {}

    static std::string take(DBusError& err) {
        // The text is copied before the error is freed, because the message belongs to it. The
        // fallback covers a failure that set no error or carried no message.
        std::string text = dbus_error_is_set(&err) && err.message ? err.message : "D-Bus bağlantısı kurulamadı";
        dbus_error_free(&err);
        return text;
    }

    DBusConnection* conn_;
    NetworkManagerConfig config_;
};

void append_path(DBusMessageIter* it, const std::string& path) {
    const char* p = path.c_str();
    // An object path is a type of its own in D-Bus; sent as a plain string it would not match the
    // signature of the method called.
    dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &p);
}

bool is_none(const std::string& path) {
    // D-Bus has no empty object path, so NetworkManager writes "/" for "no object".
    return path.empty() || path == "/";
}

// The paths of the board's own profiles (normally one, more after a crash left one behind).
TetheringResult<std::vector<std::string>> own_profiles(Bus& bus) {
    // Failing to list the profiles is an error, while a single profile that cannot be read is only
    // skipped.
    auto list = bus.call(kSettingsPath, kSettingsIface, "ListConnections");
    if (!list) return std::unexpected(list.error());
    std::vector<std::string> out;
    if (list->empty()) return out;
    for (const Node& p : list->front().items) {
        auto settings = bus.call(p.text, kConnectionIface, "GetSettings");
        if (!settings) continue;  // a profile removed meanwhile
        if (settings->empty()) continue;
        const Node* connection = settings->front().field("connection");
        const Node* id = connection ? connection->field("id") : nullptr;
        // Profiles are recognised by their id alone, which configure_access_point writes, so one
        // left by an earlier run is found as well.
        if (id && id->text == kHotspotProfileId) out.push_back(p.text);
    }
    return out;
}

TetheringResult<void> delete_own_profiles(Bus& bus) {
    auto profiles = own_profiles(bus);
    if (!profiles) return std::unexpected(profiles.error());
    // Stops at the first failure; profiles deleted before it stay deleted.
    for (const std::string& p : *profiles) {
        auto r = bus.call(p, kConnectionIface, "Delete");
        if (!r) return std::unexpected(r.error());
    }
    return {};
}

// Whether the active connection is an access point (the board's or the user's own).
bool is_access_point(Bus& bus, const std::string& active) {
    // Follows the active connection to its profile and reads the Wi-Fi mode there. A failed lookup
    // or a missing key on the way counts as "not an access point", so a wired connection, which
    // has no wireless section, gives false.
    auto profile = bus.property(active, kActiveIface, "Connection");
    if (!profile || is_none(profile->text)) return false;
    auto settings = bus.call(profile->text, kConnectionIface, "GetSettings");
    if (!settings || settings->empty()) return false;
    const Node* wifi = settings->front().field("802-11-wireless");
    const Node* mode = wifi ? wifi->field("mode") : nullptr;
    return mode && mode->text == "ap";
}

// Controls the hotspot on one fixed device. configure_access_point fills profile_, start_tethering
// needs it and fills active_, and stop_tethering uses active_ or, when it is empty, asks the
// device.
class NmManager final : public TetheringManager {
public:
    NmManager(std::shared_ptr<Bus> bus, std::string device, std::string iface)
        : bus_(std::move(bus)), device_(std::move(device)), iface_(std::move(iface)) {}

    TetheringResult<TetheringOperationalState> operational_state() override {
        auto active = bus_->property(device_, kDeviceIface, "ActiveConnection");
        if (!active) return std::unexpected(active.error());
        // A device without an active connection, or with one that is an ordinary Wi-Fi link, both
        // count as off.
        if (is_none(active->text)) return TetheringOperationalState::Off;
        return is_access_point(*bus_, active->text) ? TetheringOperationalState::On : TetheringOperationalState::Off;
    }

    // The board's profile is never a setting worth keeping: "what the system had" is no profile.
    TetheringResult<AccessPointConfiguration> current_access_point() override { return AccessPointConfiguration{}; }

    TetheringResult<void> configure_access_point(const AccessPointConfiguration& config) override {
        // Old profiles are removed before the new one is added, so repeated calls do not pile up
        // profiles with the same id. An empty name therefore means "remove only".
        if (auto r = delete_own_profiles(*bus_); !r) return r;
        if (config.ssid.empty()) return {};
        // The network name is sent as raw bytes, since an SSID need not be valid UTF-8 as a D-Bus
        // string must be.
        const std::vector<uint8_t> ssid(config.ssid.begin(), config.ssid.end());
        // One dictionary per settings section. The profile is tied to this interface and does not
        // connect on its own, so only ActivateConnection brings it up. The security section allows
        // WPA2 with CCMP alone, and the "shared" IPv4 method makes NetworkManager hand out
        // addresses and forward the clients' traffic.
        const std::vector<std::pair<std::string, Dict>> settings = {
            {"connection",
             {{"id", Value{std::string(kHotspotProfileId)}},
              {"type", Value{std::string("802-11-wireless")}},
              {"interface-name", Value{iface_}},
              {"autoconnect", Value{false}}}},
            {"802-11-wireless", {{"ssid", Value{ssid}}, {"mode", Value{std::string("ap")}}}},
            {"802-11-wireless-security",
             {{"key-mgmt", Value{std::string("wpa-psk")}},
              {"psk", Value{config.passphrase}},
              {"proto", Value{std::vector<std::string>{"rsn"}}},
              {"pairwise", Value{std::vector<std::string>{"ccmp"}}},
              {"group", Value{std::vector<std::string>{"ccmp"}}}}},
            {"ipv4",
             {{"method", Value{std::string("shared")}},
              {"address-data", Value{std::vector<Dict>{{{"address", Value{std::string(kHotspotAddress)}},
                                                        {"prefix", Value{kHotspotPrefix}}}}}}}},
            {"ipv6", {{"method", Value{std::string("ignore")}}}},
        };
        // Kept in memory only: the passphrase is not written to NetworkManager's profile files.
        auto added = bus_->call(kSettingsPath, kSettingsIface, "AddConnectionUnsaved",
                                [&](DBusMessageIter* it) { append_settings(it, settings); });
        if (!added) return std::unexpected(added.error());
        if (added->empty()) return std::unexpected(std::string("D-Bus: boş yanıt: AddConnectionUnsaved"));
        // The reply is the object path of the new profile, which start_tethering activates.
        profile_ = added->front().text;
        return {};
    }

    TetheringResult<TetheringOperationResult> start_tethering() override {
        auto enabled = bus_->property(kRootPath, kRootIface, "WirelessEnabled");
        if (!enabled) return std::unexpected(enabled.error());
        auto hardware = bus_->property(kRootPath, kRootIface, "WirelessHardwareEnabled");
        if (!hardware) return std::unexpected(hardware.error());
        // The hardware switch is tested first, so with both switches off the result is
        // RadioRestriction. A radio that is off is a normal result with a status, not an error.
        if (hardware->number == 0) return TetheringOperationResult{int(TetheringOperationStatus::RadioRestriction), {}};
        if (enabled->number == 0) return TetheringOperationResult{int(TetheringOperationStatus::WiFiDeviceOff), {}};
        if (profile_.empty()) return std::unexpected(std::string("etkin nokta profili yok"));

        auto activated = bus_->call(kRootPath, kRootIface, "ActivateConnection", [&](DBusMessageIter* it) {
            // The arguments are positional: profile, device, and a specific object, where "/"
            // leaves the choice to NetworkManager.
            append_path(it, profile_);
            append_path(it, device_);
            append_path(it, "/");
        });
        if (!activated) return std::unexpected(activated.error());
        if (activated->empty()) return std::unexpected(std::string("D-Bus: boş yanıt: ActivateConnection"));
        // The call returns as soon as activation has begun, so this path only identifies the
        // attempt; the loop below waits for its outcome.
        active_ = activated->front().text;

        const auto& cfg = bus_->config();
        // A steady clock keeps changes of the system time from stretching or cutting the wait. The
        // deadline is tested after the state has been read, so even a zero timeout reads it once.
        const auto deadline = std::chrono::steady_clock::now() + cfg.activation_timeout;
        for (;;) {
            auto state = bus_->property(active_, kActiveIface, "State");
            // An active connection that fails is removed from the bus.
            const uint32_t s = state ? static_cast<uint32_t>(state->number) : kActiveDeactivated;
            if (s == kActiveActivated) return TetheringOperationResult{int(TetheringOperationStatus::Success), {}};
            if (s == kActiveDeactivated) return failed_start();
            if (std::chrono::steady_clock::now() >= deadline)
                return TetheringOperationResult{
                    // active_ is kept here, unlike after a failed start, so a later stop_tethering
                    // can still end an activation that is slow to finish.
                    int(TetheringOperationStatus::Unknown),
                    std::string("NetworkManager did not activate the access point in time")};
            std::this_thread::sleep_for(cfg.poll_interval);
        }
    }

    TetheringResult<void> stop_tethering() override {
        // Without a remembered activation the device is asked, which finds a hotspot this object
        // did not start. No connection, or one that is not an access point, leaves nothing to stop
        // and counts as success, so an ordinary Wi-Fi link is left alone.
        std::string active = active_;
        if (active.empty()) {
            auto a = bus_->property(device_, kDeviceIface, "ActiveConnection");
            if (!a) return std::unexpected(a.error());
            if (is_none(a->text) || !is_access_point(*bus_, a->text)) return {};
            active = a->text;
        }
        // Forgotten before the call, so if it fails the next attempt asks the device for its
        // current connection and does not reuse this path.
        active_.clear();
        auto r = bus_->call(kRootPath, kRootIface, "DeactivateConnection",
                            [&](DBusMessageIter* it) { append_path(it, active); });
        if (!r) return std::unexpected(r.error());
        return {};
    }

private:
    TetheringResult<TetheringOperationResult> failed_start() {
        // The activation is over, so stop_tethering must not try to deactivate its path.
        active_.clear();
        TetheringOperationResult result{int(TetheringOperationStatus::Unknown), {}};
        auto reason = bus_->property(device_, kDeviceIface, "StateReason");
        // StateReason is a pair of state and reason, and items[1] is the reason. If it cannot be
        // read, the result carries the status without a message.
        if (reason && reason->items.size() == 2)
            result.additional_error_message =
                "NetworkManager device state reason " + std::to_string(reason->items[1].number);
        return result;
    }

    std::shared_ptr<Bus> bus_;
    std::string device_;
    std::string iface_;
    std::string profile_;
    std::string active_;
};

// Entry point that owns the configuration and keeps one connection for its follow-up calls.
// Managers it creates hold their own reference to that connection.
class NmTethering final : public Tethering {
public:
    explicit NmTethering(NetworkManagerConfig config) : config_(std::move(config)) {}

    TetheringResult<std::optional<ConnectionProfile>> internet_connection_profile() override {
        // Opens a new connection on each call, so a bus that was lost earlier does not affect this
        // query.
        auto bus = Bus::open(config_);
        if (!bus) return std::unexpected(bus.error());
        auto primary = (*bus)->property(kRootPath, kRootIface, "PrimaryConnection");
        if (!primary) return std::unexpected(primary.error());
        // No primary connection means no internet; this is an empty result and not an error.
        if (is_none(primary->text)) return std::optional<ConnectionProfile>{};
        ConnectionProfile profile{primary->text, {}};
        auto devices = (*bus)->property(primary->text, kActiveIface, "Devices");
        if (!devices) return std::unexpected(devices.error());
        for (const Node& d : devices->items) profile.devices.push_back(d.text);
        // Kept only after the whole query has succeeded; on an earlier return the previous
        // connection stays in place.
        bus_ = *bus;
        return std::optional<ConnectionProfile>(std::move(profile));
    }

    TetheringResult<TetheringCapability> capability(const ConnectionProfile& profile) override {
        auto bus = connected();
        if (!bus) return std::unexpected(bus.error());
        auto permissions = (*bus)->call(kRootPath, kRootIface, "GetPermissions");
        if (!permissions) return std::unexpected(permissions.error());
        if (!permissions->empty()) {
            const Node* share = permissions->front().field(kSharePermission);
            // Only a plain "no" forbids sharing. Any other answer, or a missing entry, passes on
            // to the hardware check.
            if (share && share->text == "no") return TetheringCapability::DisabledByGroupPolicy;
        }
        auto device = access_point_device(**bus, profile);
        if (!device) return std::unexpected(device.error());
        // An empty path means that no suitable device was found, which is reported as a hardware
        // limit.
        return device->empty() ? TetheringCapability::DisabledByHardwareLimitation : TetheringCapability::Enabled;
    }

    TetheringResult<std::unique_ptr<TetheringManager>> create_manager(const ConnectionProfile& profile) override {
        auto bus = connected();
        if (!bus) return std::unexpected(bus.error());
        // The device is searched for again, since the hardware may have changed after capability()
        // was asked.
        auto device = access_point_device(**bus, profile);
        if (!device) return std::unexpected(device.error());
        if (device->empty()) return std::unexpected(std::string("Wi-Fi kartı etkin noktayı desteklemiyor"));
        // Profiles are bound to an interface name such as wlan0, while D-Bus calls use the
        // device's object path, so the manager gets both.
        auto iface = (*bus)->property(*device, kDeviceIface, "Interface");
        if (!iface) return std::unexpected(iface.error());
        return std::unique_ptr<TetheringManager>(new NmManager(*bus, *device, iface->text));
    }

private:
    TetheringResult<std::shared_ptr<Bus>> connected() {
        // Reuses the connection of the last successful query and opens one only when there is
        // none; a failed attempt is not remembered.
        if (bus_) return bus_;
        auto bus = Bus::open(config_);
        if (bus) bus_ = *bus;
        return bus;
    }

    // A Wi-Fi device that can be an access point and does not carry the shared connection:
    // opening the hotspot on that one would cut the board off the school network.
    TetheringResult<std::string> access_point_device(Bus& bus, const ConnectionProfile& profile) {
        auto devices = bus.call(kRootPath, kRootIface, "GetDevices");
        if (!devices) return std::unexpected(devices.error());
        if (devices->empty()) return std::string();
        for (const Node& d : devices->front().items) {
            auto type = bus.property(d.text, kDeviceIface, "DeviceType");
            // A device whose type or capabilities cannot be read, perhaps because it was just
            // unplugged, is passed over and the search goes on.
            if (!type || type->number != kDeviceTypeWifi) continue;
            // Asked only after the type check, because other devices do not have the wireless
            // interface.
            auto caps = bus.property(d.text, kWirelessIface, "WirelessCapabilities");
            if (!caps || (caps->number & kWifiCapabilityAccessPoint) == 0) continue;
            bool carries = false;
            // Both sides are object paths, so they compare directly. With the internet on the only
            // Wi-Fi card, that card is skipped and the result is empty; with the internet on a
            // cable, the card is returned.
            for (const std::string& used : profile.devices) carries = carries || used == d.text;
            if (!carries) return d.text;
        }
        return std::string();
    }

    NetworkManagerConfig config_;
    std::shared_ptr<Bus> bus_;
};

}  // namespace

// Does not touch the bus; the first method called on the result opens the connection.
std::unique_ptr<Tethering> make_network_manager_tethering(NetworkManagerConfig config) {
    return std::make_unique<NmTethering>(std::move(config));
}

}  // namespace vorlana::platform
