#pragma once

#include <model/status/base.h>
#include <model/xml/xml.h>

#include <catch.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Writing an element of the status model into a document of its own and reading one back, so
// that lists and items are tested without the root.
namespace status_test {

inline std::string root_open(const std::string& root) {
    const std::string ns = xmlmodel::kNamespaceUri;
    return "<" + root + " xmlns=\"" + ns + "\" xmlns:Status=\"" + ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
}

// The text libxml2's formatted output gives for a root holding `body` (already indented).
inline std::string document(const std::string& root, const std::string& body) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root_open(root);
    if (body.empty()) return text + "/>\n";
    return text + ">\n" + body + "</" + root + ">\n";
}

template <typename Element>
inline std::string write(Element& element, const std::string& root) {
    xmlmodel::DocPtr doc = xmlmodel::new_document(root.c_str(), "Status");
    REQUIRE(element.Write(xmlmodel::root_of(doc.get())) == 0);
    return xmlmodel::dump(doc.get());
}

template <typename Element>
inline int read(Element& element, const std::string& text) {
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(text.data(), text.size());
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    return element.Parse(parsed.root);
}

// Reads one item from `element` (an element's text), declared inside a root with the
// document's namespaces.
template <typename Item>
inline int read_item(Item& item, const std::string& element) {
    const std::string text = document("Items", "  " + element + "\n");
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(text.data(), text.size());
    REQUIRE(parsed.result == xmlmodel::ParseResult::ok);
    xmlNode* child = *xmlmodel::elements(parsed.root).begin();
    REQUIRE(child != nullptr);
    return item.Parse(child);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    REQUIRE(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string source_file(const std::string& relative) {
    const char* dir = std::getenv("QX_SOURCE_DIR");
    REQUIRE(dir != nullptr);
    return read_file(std::string(dir) + "/" + relative);
}

inline std::string golden(const std::string& name) {
    return source_file("tests/model/status/golden/" + name);
}

}  // namespace status_test
