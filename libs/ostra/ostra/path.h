/*
 * Declares Path, a path string with a separator style and a case flag, plus operator+ overloads
 * that append to a copy.
 */
#pragma once

#include <string>
#include <vector>

namespace ostra {

// A file-system path text with its separator style. Text handling only: nothing here
// touches the file system.
class Path {
public:
    // The values index the separator tables in path.cpp, so BackSlash must stay 0 and ForwardSlash
    // 1.
    enum class SlashType : int { BackSlash = 0, ForwardSlash = 1 };

    SlashType slash_type = SlashType::ForwardSlash;
    // Kept in slash_type's style by the converting members; assigning it directly bypasses that
    // conversion.
    std::string text;
    // Read by compare, contains, compare_without_extensions and the operators built on compare;
    // case_insensitive_compare and the static compare ignore it.
    bool case_sensitive = true;

    Path() = default;
    Path(const Path& other) = default;
    Path& operator=(const Path& other) = default;
    // Implicit, so a string or literal converts to a Path; it stores forward slashes.
    Path(const std::string& text);
    Path(const char* text);
    Path(const std::string& text, SlashType slash_type);
    Path(const Path& base, std::string text);

    void assign(const std::string& text);
    void assign(const char* text, unsigned long length);
    void append(const std::string& text);
    void clean();
    void use_back_slash();
    void use_forward_slash();
    void make_absolute(const std::string& base);

    bool is_absolute() const;
    bool contains(const Path& other) const;
    int compare(const Path& other) const;
    int case_insensitive_compare(const Path& other) const;
    int compare_without_extensions(const Path& other) const;
    bool operator==(const Path& other) const;
    bool operator!=(const Path& other) const;
    bool operator<(const Path& other) const;
    std::vector<std::string> parts() const;
    // Works on the forward-slash parts of both paths and does not consult case_sensitive.
    Path operator-(const Path& base) const;

    static std::string directory(const std::string& text);
    static std::string directory(const std::string& text, SlashType slash_type);
    static std::string directory_name(const std::string& text);
    static std::string filename(const std::string& text);
    static std::string extension(const std::string& text);
    static std::string filename_without_extension(const std::string& text);
    static std::string str(const std::string& text, SlashType slash_type);
    static std::string parent_path(const std::string& text);
    static bool is_absolute(const std::string& text);
    static bool compare(const std::string& a, const std::string& b);
};

Path operator+(const Path& path, const std::string& text);
Path operator+(const Path& path, const char* text);

}  // namespace ostra
