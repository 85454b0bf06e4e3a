/*
 * Edits and compares file-system path text without touching the disk. The constructors, assign,
 * append, clean and the use_ methods pass their result through convert_slashes, which collapses
 * mixed separator pairs and turns the other separator into the one chosen by slash_type.
 * Comparisons, parts and operator- first bring both sides to forward slashes, so the stored style
 * does not change their outcome. clean and make_absolute resolve '.' and '..' parts, operator-
 * builds a relative path from a shared leading run of parts, and the static helpers work on plain
 * strings without a Path.
 */
#include <ostra/path.h>
#include <ostra/split.h>
#include <ostra/text.h>

#include <utility>

namespace ostra {

namespace {

// Indexed by the SlashType value: BackSlash (0) picks '\' and ForwardSlash (1) picks '/';
// other_separators gives the opposite of each style at the same index.
const char separators[] = {'\\', '/'};
const char other_separators[] = {'/', '\\'};
// Both separators, for find_last_of, so lookups work whichever style the text is in.
const char* const both_separators = "/\\";

char separator_of(Path::SlashType slash_type) { return separators[static_cast<int>(slash_type)]; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Replaces every pair of first then second by the separator; the search resumes at the
// replacement, so a run that keeps forming the pair collapses.
void collapse_pairs(std::string* text, char first, char second, char separator) {
    const char pair[] = {first, second, '\0'};
    std::size_t position = text->find(pair);
    while (position != std::string::npos) {
        text->replace(position, 2, 1, separator);
        position = text->find(pair, position);
    }
}

// Example for ForwardSlash: 'a/\b\c' first has its '/\' pair collapsed to 'a/b\c', then the
// remaining backslash is mapped, giving 'a/b/c'. A doubled same-kind separator such as 'a//b' is
// left as it is.
std::string convert_slashes(const std::string& text, Path::SlashType slash_type) {
    const char separator = separator_of(slash_type);
    const char other = other_separators[static_cast<int>(slash_type)];
    std::string out = text;
    collapse_pairs(&out, '/', '\\', separator);
    collapse_pairs(&out, '\\', '/', separator);
    for (char& c : out) {
        if (c == other) c = separator;
    }
    return out;
}

std::string forward(const std::string& text) {
    return convert_slashes(text, Path::SlashType::ForwardSlash);
}

// Splits on '/' alone, so callers pass text that has already been through forward().
std::vector<std::string> split_parts(const std::string& forward_text, bool keep_empty) {
    return split<std::vector<std::string>>(forward_text, "/", keep_empty, true);
}

int sign_of(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Takes copies so both sides can be normalized in place: lower folds both with to_lower, and
// without_extensions cuts each from its last dot. sign_of reduces whatever std::string::compare
// returns to -1, 0 or 1.
int compare_texts(std::string a, std::string b, bool lower, bool without_extensions) {
    a = forward(a);
    b = forward(b);
    if (without_extensions) {
        const std::size_t dot_a = a.rfind('.');
        if (dot_a != std::string::npos) a.erase(dot_a);
        const std::size_t dot_b = b.rfind('.');
        if (dot_b != std::string::npos) b.erase(dot_b);
    }
    if (lower) {
        a = to_lower(a);
        b = to_lower(b);
    }
    return sign_of(a.compare(b));
}

}  // namespace

// Stores forward slashes; the two-argument constructor is needed to keep backslash text.
Path::Path(const std::string& text) : text(convert_slashes(text, SlashType::ForwardSlash)) {}

Path::Path(const char* text) : Path(std::string(text)) {}

Path::Path(const std::string& text, SlashType slash_type)
    : slash_type(slash_type), text(convert_slashes(text, slash_type)) {}

// Copies base, including its slash style and case_sensitive flag, then appends text.
Path::Path(const Path& base, std::string text) : Path(base) { append(text); }

void Path::assign(const std::string& new_text) { text = convert_slashes(new_text, slash_type); }

void Path::assign(const char* new_text, unsigned long length) {
    assign(std::string(new_text, length));
}

// Examples: 'a' + 'b' gives 'a/b'; 'a/' + '/b' gives 'a/b'; '' + 'x' gives 'x'. An empty argument
// adds a trailing separator when there is none, so '' + '' gives '/' and 'a' + '' gives 'a/'.
void Path::append(const std::string& more) {
    const char separator = separator_of(slash_type);
    if (!more.empty()) {
        if (text.empty()) {
            text = convert_slashes(more, slash_type);
            return;
        }
        if (!is_separator(text.back())) text += separator;
        // Only one leading separator is dropped: 'a' and '//b' give 'a//b'.
        text.append(is_separator(more.front()) ? more.substr(1) : more);
    } else if (text.empty() || !is_separator(text.back())) {
        text += separator;
    }
    // The whole text is converted again so separators brought in by the appended part match
    // slash_type.
    text = convert_slashes(text, slash_type);
}

// Works in two passes over text in the current style: first each 'sep.sep' shrinks to one
// separator until none is left ('a/./b' becomes 'a/b'), then each 'sep..' that ends a part is
// removed together with the part before it.
void Path::clean() {
    text = convert_slashes(text, slash_type);
    const char separator = separator_of(slash_type);

    const std::string dot_part = {separator, '.', separator};
    for (std::size_t found = text.find(dot_part); found != std::string::npos;
         found = text.find(dot_part)) {
        // Erasing from found+1 keeps the first separator and removes the '.' and the second one.
        text.erase(found + 1, 2);
    }

    const std::string dot_dot = {separator, '.', '.'};
    std::size_t from = 0;
    for (;;) {
        std::size_t found = text.find(dot_dot, from);
        // Skips matches like '/..x' where '..' only starts a longer name; a match at the very end
        // of text counts.
        while (found != std::string::npos && found + 3 < text.size() &&
               text[found + 3] != separator) {
            found = text.find(dot_dot, found + 1);
        }
        if (found == std::string::npos) break;
        // Example: in 'a/b/../c', '/..' is found at 3, the separator before it is at 1, and
        // erase(1, 5) leaves 'a/c'.
        const std::size_t before =
            found == 0 ? std::string::npos : text.find_last_of(both_separators, found - 1);
        if (before == std::string::npos) {
            // Nothing in front to climb out of ('a/..', '/..'): leave it and look further on.
            from = found + 1;
            continue;
        }
        text.erase(before, found + 3 - before);
        // Scanning restarts from 0 because an erase can bring a new removable '..' into place
        // before the old position, as in 'a/b/c/../../d'.
        from = 0;
    }
}

void Path::use_back_slash() {
    slash_type = SlashType::BackSlash;
    text = convert_slashes(text, slash_type);
}

void Path::use_forward_slash() {
    slash_type = SlashType::ForwardSlash;
    text = convert_slashes(text, slash_type);
}

// Already-absolute text is left alone, and empty text takes base itself. Otherwise base and text
// are joined and split into parts, '.' parts are dropped and '..' pops the last kept part, then
// the kept parts are appended back together. Example: base '/x/y' and text '../z' give '/x/z'.
void Path::make_absolute(const std::string& base) {
    if (is_absolute()) return;
    Path joined(base);
    if (text.empty()) {
        text = joined.text;
        return;
    }
    joined.append(text);

    std::vector<std::string> kept;
    for (auto& part : joined.parts()) {
        if (part == "..") {
            // The first part (the root of an absolute base) is never climbed over.
            if (kept.size() >= 2) kept.pop_back();
        } else if (part != ".") {
            kept.push_back(std::move(part));
        }
    }

    Path result;
    for (const auto& part : kept) result.append(part);
    // A trailing '.' or separator in the original text is carried over as a trailing separator on
    // the result.
    const char last = text.back();
    if (last == '.' || is_separator(last)) {
        if (result.text.empty() || !is_separator(result.text.back())) result.append("");
    }
    text = result.text;
}

bool Path::is_absolute() const { return is_absolute(text); }

// A plain text prefix test after folding separators and, when case_sensitive is false, letter
// case; it is not checked part by part, so '/ab' contains '/a'.
bool Path::contains(const Path& other) const {
    std::string mine = forward(text);
    std::string theirs = forward(other.text);
    if (!case_sensitive) {
        mine = to_lower(mine);
        theirs = to_lower(theirs);
    }
    return starts_with(mine, theirs);
}

// Only this path's case_sensitive flag is used; the flag on other is ignored.
int Path::compare(const Path& other) const {
    return compare_texts(text, other.text, !case_sensitive, false);
}

int Path::case_insensitive_compare(const Path& other) const {
    return compare_texts(text, other.text, true, false);
}

int Path::compare_without_extensions(const Path& other) const {
    return compare_texts(text, other.text, !case_sensitive, true);
}

bool Path::operator==(const Path& other) const { return compare(other) == 0; }

bool Path::operator!=(const Path& other) const { return compare(other) != 0; }

bool Path::operator<(const Path& other) const { return compare(other) < 0; }

std::vector<std::string> Path::parts() const { return split_parts(forward(text), true); }

// An empty base returns this path unchanged. Otherwise the shared leading parts are skipped, one
// '..' is added per remaining base part, and the remaining own parts follow: '/a/b/c' - '/a/x'
// gives '../b/c'.
Path Path::operator-(const Path& base) const {
    if (base.text.empty()) return *this;
    const auto mine = split_parts(forward(text), false);
    const auto theirs = split_parts(forward(base.text), false);

    std::size_t common = 0;
    while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common])
        ++common;

    Path relative;
    for (std::size_t i = common; i < theirs.size(); ++i) {
        // Empty and '.' base parts name no directory, so they add no '..'.
        if (!theirs[i].empty() && theirs[i] != ".") relative.append("..");
    }
    for (std::size_t i = common; i < mine.size(); ++i) relative.append(mine[i]);
    if (!relative.text.empty() && is_separator(relative.text.front())) relative.text.erase(0, 1);

    // The result is a fresh Path, so it has the default forward style and case_sensitive true
    // rather than this path's settings.
    Path result;
    result.text = relative.text;
    return result;
}

// Text with no separator is returned whole, so directory('file.txt') is 'file.txt'.
std::string Path::directory(const std::string& text) {
    const std::size_t last = text.find_last_of(both_separators);
    if (last == std::string::npos) return text;
    return text.substr(0, last);
}

std::string Path::directory(const std::string& text, SlashType slash_type) {
    return convert_slashes(directory(text), slash_type);
}

std::string Path::directory_name(const std::string& text) {
    const std::string dir = directory(text);
    const std::size_t last = dir.find_last_of(both_separators);
    if (last == std::string::npos) return dir;
    return dir.substr(last + 1);
}

std::string Path::filename(const std::string& text) {
    const std::size_t last = text.find_last_of(both_separators);
    if (last == std::string::npos) return text;
    return text.substr(last + 1);
}

std::string Path::extension(const std::string& text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos) return {};
    return text.substr(dot + 1);
}

// The dot is looked for inside the filename alone, so 'a.b/c' gives 'c'.
std::string Path::filename_without_extension(const std::string& text) {
    std::string name = filename(text);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string Path::str(const std::string& text, SlashType slash_type) {
    return convert_slashes(text, slash_type);
}

// Returns the text unchanged when it has no parts or splits into two empty parts. A trailing empty
// part from a final separator is dropped before the last real part, so '/a/b/' and '/a/b' both
// give '/a'.
std::string Path::parent_path(const std::string& text) {
    auto parts = Path(text).parts();
    if (parts.empty() || (parts.size() == 2 && parts[0].empty() && parts[1].empty())) return text;
    if (parts.back().empty()) parts.pop_back();
    if (!parts.empty()) parts.pop_back();
    Path parent;
    for (const auto& part : parts) parent.append(part);
    return parent.text;
}

// A leading '/' or '\' is the sole test, so a drive-letter form such as 'C:\x' is not absolute.
bool Path::is_absolute(const std::string& text) {
    return !text.empty() && is_separator(text.front());
}

// Equality after forward conversion, with no case folding, unlike the member compare, which
// returns an ordering.
bool Path::compare(const std::string& a, const std::string& b) { return forward(a) == forward(b); }

Path operator+(const Path& path, const std::string& text) {
    Path result(path);
    result.append(text);
    return result;
}

Path operator+(const Path& path, const char* text) { return path + std::string(text); }

}  // namespace ostra
