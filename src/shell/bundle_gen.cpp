// Build-time tool: turns the page files into C++ sources.
//   bundle_gen bundle OUT.cpp /key=path ...   brotli records + script hash sources
//   bundle_gen embed OUT.cpp name=path ...    plain text constants
#include "shell/bundle.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// A string literal, so the constant is ready before any static constructor runs.
void write_literal(std::ostream& out, const std::string& bytes) {
    out << '"';
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column++ > 100) {
            out << "\"\n\"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c >= 0x20 && c < 0x7f) {
            out << c;
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out << octal;
        }
    }
    out << '"';
}

std::pair<std::string, std::string> split(const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected name=path: " + arg);
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// The order of the script hash sources in the policy.
const char* const kScripts[] = {"/app.js", "/core.js", "/tema.js", "/widget.js", "/actualizar.js"};

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3 || sodium_init() < 0) {
        std::cerr << "usage: bundle_gen bundle|embed OUT.cpp name=path ...\n";
        return 2;
    }
    std::string mode = argv[1];
    std::ostringstream out;
    out << "// Generated at build time. Do not edit.\n#include <cstdint>\n#include <string_view>\n";
    if (mode == "bundle") {
        out << "#include \"shell/bundle.h\"\nnamespace volcet {\nnamespace {\n";
        std::vector<std::pair<std::string, std::string>> records;  // key, compressed bytes
        std::vector<std::string> hashes(std::size(kScripts));
        for (int i = 3; i < argc; ++i) {
            auto [key, path] = split(argv[i]);
            std::string data = read_file(path);
            for (std::size_t s = 0; s < std::size(kScripts); ++s)
                if (key == kScripts[s]) hashes[s] = volcet::sha256_source(data);
            records.push_back({key, compress(data)});
        }
        for (std::size_t s = 0; s < hashes.size(); ++s)
            if (hashes[s].empty()) throw std::runtime_error(std::string("missing script ") + kScripts[s]);
        out << "const BundleRecord records[] = {\n";
        for (const auto& [key, bytes] : records) {
            out << "  {\"" << key << "\", {";
            write_literal(out, bytes);
            out << ", " << bytes.size() << "}},\n";
        }
        out << "};\nconst std::string_view hashes[] = {\n";
        for (auto& h : hashes) out << "  \"" << h << "\",\n";
        out << "};\nconst Bundle bundle{records, hashes};\n}  // namespace\n"
               "const Bundle& builtin_bundle() { return bundle; }\n}  // namespace volcet\n";
    } else if (mode == "embed") {
        out << "#include \"shell/embedded.h\"\nnamespace volcet::embedded {\n";
        for (int i = 3; i < argc; ++i) {
            auto [name, path] = split(argv[i]);
            std::string text = read_file(path);
            out << "constinit const std::string_view " << name << "{";
            write_literal(out, text);
            out << ", " << text.size() << "};\n";
        }
        out << "}  // namespace volcet::embedded\n";
    } else {
        throw std::runtime_error("unknown mode " + mode);
    }
    // Write only on change, so an unchanged page set rebuilds nothing.
    std::string text = out.str();
    std::string target = argv[2];
    std::ifstream old(target, std::ios::binary);
    std::ostringstream old_text;
    if (old) old_text << old.rdbuf();
    if (!old || old_text.str() != text) std::ofstream(target, std::ios::binary) << text;
    return 0;
} catch (const std::exception& e) {
    std::cerr << "bundle_gen: " << e.what() << "\n";
    return 1;
}
