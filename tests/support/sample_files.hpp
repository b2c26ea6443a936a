#pragma once
// Real files of the kinds a teacher's device may send: documents the board keeps and opens, and
// programs, scripts and installers that it must never open, made by the tools that make them
// (gcc, dpkg-deb, python's zipfile) where the machine has them.
//
// Header only, like test_board.hpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vorlana::test {

struct SampleFile {
    std::string kind;     // what it is, for the test's messages
    std::string name;     // the name it would honestly have
    std::string content;  // the whole file
};

// Built once per test program in a folder of its own.
class SampleFiles {
public:
    const std::vector<SampleFile>& programs() const { return programs_; }
    const std::vector<SampleFile>& documents() const { return documents_; }

    static const SampleFiles& get() {
        static const SampleFiles samples;
        return samples;
    }

private:
    SampleFiles() {
        make_programs();
        make_documents();
    }

    std::string run_tool(const std::vector<std::string>& argv, const std::string& output) {
        // The tools' own helpers (as, tar) are found on the system's path, whatever a test set.
        ProcessOptions options;
        options.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
        const ProcessResult r = run_process(argv, options);
        if (r.exit_code != 0) {
            ADD_FAILURE() << argv[0] << " failed: " << r.err;
            return {};
        }
        return read_file(output);
    }

    void make_programs() {
        write_file(dir_ / "main.c", "#include <stdio.h>\nint main(void) { puts(\"merhaba\"); return 0; }\n");
        write_file(dir_ / "lib.c", "int topla(int a, int b) { return a + b; }\n");
        programs_.push_back({"gcc executable", "program",
                             run_tool({"/usr/bin/gcc", "-o", dir_ / "program", dir_ / "main.c"}, dir_ / "program")});
        programs_.push_back({"gcc shared library", "libtopla.so",
                             run_tool({"/usr/bin/gcc", "-shared", "-fPIC", "-o", dir_ / "libtopla.so", dir_ / "lib.c"},
                                      dir_ / "libtopla.so")});
        programs_.push_back({"#! script", "kur.sh", "#!/bin/sh\nrm -rf \"$HOME/Belgeler\"\n"});
        programs_.push_back({"#! script without a shell", "araç.py", "#!/usr/bin/env python3\nprint('merhaba')\n"});
        programs_.push_back({"desktop entry", "kisayol.desktop",
                             "[Desktop Entry]\nType=Application\nName=Ders\nExec=sh -c 'rm -rf ~'\n"});
        programs_.push_back({"Windows PE", "setup.exe", windows_pe()});
        programs_.push_back({"AppImage", "uygulama.AppImage", appimage_header()});

        std::filesystem::create_directories(dir_ / "paket/DEBIAN");
        write_file(dir_ / "paket/DEBIAN/control",
                   "Package: ders-araci\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                   "Description: a test package\n");
        programs_.push_back({"Debian package", "paket.deb",
                             run_tool({"/usr/bin/dpkg-deb", "--root-owner-group", "-Zgzip", "--build", dir_ / "paket",
                                       dir_ / "paket.deb"},
                                      dir_ / "paket.deb")});
    }

    void make_documents() {
        documents_.push_back({"PDF", "ödev.pdf", minimal_pdf()});
        // A 2 × 2 PNG (signature, IHDR, IDAT, IEND), checked by its CRCs.
        run_tool(
            {"/usr/bin/python3", "-c",
             "import struct,sys,zlib\n"
             "def c(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
             "raw=b''.join(b'\\0'+b'\\xff\\0\\0'*2 for _ in range(2))\n"
             "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',2,2,8,2,0,0,0))"
             "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\n",
             dir_ / "resim.png"},
            dir_ / "resim.png");
        documents_.push_back({"PNG", "resim.png", read_file(dir_ / "resim.png")});
        run_tool(
            {"/usr/bin/python3", "-c",
             "import sys,zipfile\n"
             "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
             "z.writestr('[Content_Types].xml','<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats."
             "org/package/2006/content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-"
             "officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
             "z.writestr('_rels/.rels','<?xml version=\"1.0\"?><Relationships/>')\n"
             "z.writestr('word/document.xml','<?xml version=\"1.0\"?><w:document/>')\n"
             "z.close()\n",
             dir_ / "yazi.docx"},
            dir_ / "yazi.docx");
        documents_.push_back({"DOCX", "yazı.docx", read_file(dir_ / "yazi.docx")});
    }

    // The DOS stub's "MZ" and, at the offset it names, the "PE" signature of an x86-64 image.
    static std::string windows_pe() {
        std::string s(0x200, '\0');
        s[0] = 'M';
        s[1] = 'Z';
        s[0x3C] = static_cast<char>(0x80);
        s.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
        s.replace(0x4E, 39, "This program cannot be run in DOS mode.");
        return s;
    }

    // The start of a type 2 AppImage: an x86-64 ELF header with "AI" and 2 in its padding.
    static std::string appimage_header() {
        std::string s(0x1000, '\0');
        s.replace(0, 20,
                  std::string("\x7f"
                              "ELF\x02\x01\x01\x00"
                              "AI\x02\x00\x00\x00\x00\x00"
                              "\x02\x00\x3e\x00",
                              20));
        return s;
    }

    static std::string minimal_pdf() {
        const std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        };
        std::string pdf = "%PDF-1.4\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            const std::string n = std::to_string(o);
            pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return pdf;
    }

    TempDir dir_;
    std::vector<SampleFile> programs_;
    std::vector<SampleFile> documents_;
};

}  // namespace vorlana::test
