#pragma once

#include <unistd.h>

#include <catch.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/files.h"
#include "model/xml/xml.h"

namespace model_test {

// Everything written to a descriptor (1 or 2) while the object lives.
class CaptureFd {
public:
    explicit CaptureFd(int fd) : fd_(fd) {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        REQUIRE(file_ != nullptr);
        saved_ = ::dup(fd_);
        ::dup2(::fileno(file_), fd_);
    }
    ~CaptureFd() { restore(); }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

using fixtures::read_file;
using fixtures::write_file;

// Parses a fragment for an object to read; the document lives as long as the holder.
struct Fragment {
    xmlmodel::Parsed parsed;
    explicit Fragment(const std::string& text)
        : parsed(xmlmodel::parse_memory(text.data(), text.size())) {
        REQUIRE(parsed.result == xmlmodel::ParseResult::ok);
    }
    xmlNode* root() const { return parsed.root; }
};

// What an object writes into a fresh element `root_name`, as formatted text.
template <class T>
std::string written(const T& object, const char* root_name = "Root") {
    xmlmodel::DocPtr doc = xmlmodel::new_document(root_name, root_name);
    object.Write(xmlmodel::root_of(doc.get()));
    return xmlmodel::dump(doc.get());
}

// The document text new_document and dump produce around `body` (lines indented by two).
inline std::string document(const std::string& root, const std::string& body,
                            std::string prefix = "") {
    const std::string ns = xmlmodel::kNamespaceUri;
    if (prefix.empty()) prefix = root;
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"" + ns +
                       "\" xmlns:" + prefix + "=\"" + ns +
                       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    if (body.empty()) return head + "/>\n";
    return head + ">\n" + body + "</" + root + ">\n";
}

}  // namespace model_test
