/*
 * Holds a path as a root flag plus a list of components; parse splits the text once and later
 * edits work on the components. The joined text and its hash are caches that string() and hash()
 * fill on demand, so code that alters the flag or the components must also call changed(), or
 * comparison, hashing and the stat calls would go on using the old text. absolute roots a path at
 * a base, canonical then resolves its dots, and directory_iterator uses both to read a folder
 * completely in its constructor.
 */
#include "api-filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace tesk::filesystem {

namespace {

// The file type bits of a mode and the folder type among them.
constexpr unsigned kTypeMask = 0xF000;
constexpr unsigned kTypeFolder = 0x4000;

// Attempts of the working-folder query, from 260 bytes, doubling while the platform says the
// buffer is too small.
constexpr std::size_t kCwdFirstSize = 260;
// The sizes run 260, 520, 1040 and so on up to 260 * 2^54, about 4.7e18, which a 64-bit size still
// holds.
constexpr int kCwdAttempts = 55;

bool stat_of(const path &p, struct stat &st) {
    if (p.empty()) {
        return false;
    }
    // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
    // missing.
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------- path

path::path(const char *text) {
    if (text) {
        parse(text);
    }
}

path::path(const std::string &text) {
    parse(text);
}

path::path(const path &other) : absolute_(other.absolute_), components_(other.components_) {}

path::path(path &&other) noexcept
    : absolute_(other.absolute_),
      components_(std::move(other.components_)),
      text_(std::move(other.text_)),
      hash_(other.hash_) {
    other.absolute_ = false;
    other.components_.clear();
    // The caches were handed over with the components; resetting them here keeps the emptied path
    // from reporting its former text or hash.
    other.changed();
}

path &path::operator=(const path &other) {
    if (this != &other) {
        absolute_ = other.absolute_;
        components_ = other.components_;
        changed();
    }
    return *this;
}

path &path::operator=(path &&other) noexcept {
    if (this != &other) {
        absolute_ = other.absolute_;
        components_ = std::move(other.components_);
        text_ = std::move(other.text_);
        hash_ = other.hash_;
        other.absolute_ = false;
        other.components_.clear();
        other.changed();
    }
    return *this;
}

path &path::operator=(const std::string &text) {
    parse(text);
    return *this;
}

path &path::operator=(const char *text) {
    // A null pointer is taken as empty text and so gives the empty path.
    return *this = std::string(text ? text : "");
}

void path::changed() {
    text_.reset();
    hash_.reset();
}

void path::parse(const std::string &text) {
    absolute_ = false;
    components_.clear();
    changed();
    std::size_t pos = 0;
    if (!text.empty() && text[0] == cSeparator[0]) {
        absolute_ = true;
        pos = 1;
    }
    // Empty text and a lone "/" stop here; otherwise the trailing-separator rule below would give
    // them a "." component.
    if (pos == text.size()) {
        return;
    }
    std::string current;
    for (; pos < text.size(); ++pos) {
        if (text[pos] != cSeparator[0]) {
            current += text[pos];
        } else if (!current.empty()) {
            components_.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // component is collected.
            current.clear();
        }
    }
    // A trailing separator names the folder itself.
    components_.push_back(current.empty() ? std::string(cCurrentFolder) : std::move(current));
}

const std::string &path::string() const {
    if (!text_.valid()) {
        std::string joined = absolute_ ? std::string(cSeparator) : std::string();
        for (std::size_t i = 0; i < components_.size(); ++i) {
            if (i > 0) {
                joined += cSeparator;
            }
            joined += components_[i];
        }
        text_ = joined;
    }
    return text_.value();
}

int path::compare(const path &other) const {
    const int diff = string().compare(other.string());
    // std::string::compare promises only the sign of its result, hence the reduction to -1, 0 or
    // 1.
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

std::size_t path::hash() const {
    if (!hash_.valid()) {
        // Hashing the same text that compare uses gives equal paths equal hashes.
        hash_ = std::hash<std::string>()(string());
    }
    return hash_.value();
}

path path::filename() const {
    path name;
    if (!components_.empty()) {
        name.components_.push_back(components_.back());
    }
    return name;
}

path path::extension() const {
    const std::string name = filename().string();
    if (name == cCurrentFolder || name == cParentFolder) {
        return path();
    }
    // The last dot decides: "a.tar.gz" gives ".gz", and ".profile" is extension from its first
    // character, which leaves its stem empty.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? path() : path(name.substr(dot));
}

path path::stem() const {
    const std::string name = filename().string();
    const std::size_t ext = extension().string().size();
    return path(name.substr(0, name.size() - ext));
}

bool path::exists() const {
    // Building the joined text can allocate and throw; the catch turns that into false.
    try {
        struct stat st;
        return stat_of(*this, st);
    } catch (...) {
        return false;
    }
}

bool path::is_directory() const {
    struct stat st;
    return stat_of(*this, st) && (static_cast<unsigned>(st.st_mode) & kTypeMask) == kTypeFolder;
}

path &path::clear() {
    absolute_ = false;
    components_.clear();
    changed();
    return *this;
}

path &path::remove_filename() {
    // The root flag is untouched, so the root stays the root; canonical relies on this for ".." at
    // the top.
    if (!components_.empty()) {
        components_.pop_back();
    }
    changed();
    return *this;
}

path &path::operator/=(const path &other) {
    // Copied first: other may be this path.
    const std::vector<std::string> tail = other.components_;
    components_.insert(components_.end(), tail.begin(), tail.end());
    changed();
    return *this;
}

path &path::operator+=(const path &other) {
    changed();
    // A copy, because other may be this path: a/b += a/b has to give a/ba/b.
    const std::vector<std::string> tail = other.components_;
    if (tail.empty()) {
        return *this;
    }
    std::size_t from = 0;
    if (!components_.empty()) {
        std::string &last = components_.back();
        if (last == cCurrentFolder) {
            last = tail[0];
        } else {
            last += tail[0];
        }
        from = 1;
    }
    // Without components of its own the path takes the whole tail from index 0; otherwise tail[0]
    // is already merged and the loop starts at 1.
    for (std::size_t i = from; i < tail.size(); ++i) {
        if (!tail[i].empty()) {
            components_.push_back(tail[i]);
        }
    }
    return *this;
}

path &path::replace_filename(const path &other) {
    // Copied before the last component is dropped, since other may be this path.
    const path replacement = other;
    remove_filename();
    return *this /= replacement;
}

path &path::replace_extension(const path &extension) {
    const path ext = extension;
    if (!components_.empty()) {
        components_.back() = stem().string();
        changed();
    }
    if (ext.empty()) {
        return *this;
    }
    if (!ext.components_.empty() && !ext.components_[0].empty() && ext.components_[0][0] == '.') {
        return *this += ext;
    }
    // The current-folder text "." serves as the extension's dot here: "log" becomes ".log", which
    // += joins to the stem "file" as "file.log".
    return *this += path(std::string(cCurrentFolder) + ext.string());
}

path operator/(const path &left, const path &right) {
    path joined(left);
    joined /= right;
    return joined;
}

path operator+(const path &left, const path &right) {
    path joined(left);
    joined += right;
    return joined;
}

std::ostream &operator<<(std::ostream &os, const path &p) {
    return os << p.string();
}

// ---------------------------------------------------------------- directory_iterator

directory_iterator::directory_iterator(const path &folder) : folder_(canonical(folder)) {
    if (!folder_.is_directory()) {
        return;
    }
    DIR *dir = ::opendir(folder_.c_str());
    if (!dir) {
        return;
    }
    auto listing = std::make_shared<std::vector<directory_entry>>();
    try {
        while (const struct dirent *entry = ::readdir(dir)) {
            // folder_ is absolute after canonical, so each name is simply appended to it. Adding
            // an entry may throw, and the directory handle has no destructor to close it, hence
            // the catch.
            listing->emplace_back(absolute(path(entry->d_name), folder_));
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    // Set only after a complete read; until then the null listing makes the iterator equal to the
    // end.
    listing_ = std::move(listing);
}

directory_iterator &directory_iterator::operator++() {
    // There is no bound check: at_end() must be false before an entry is read.
    ++index_;
    return *this;
}

bool operator==(const directory_iterator &a, const directory_iterator &b) {
    // A default-made end has no listing while an exhausted iterator still holds one, so ends are
    // matched by state, which stops a range-for.
    if (a.at_end() || b.at_end()) {
        return a.at_end() && b.at_end();
    }
    return a.listing_ == b.listing_ && a.index_ == b.index_;
}

// ---------------------------------------------------------------- free functions

path temp_directory_path() {
    for (const char *name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char *value = std::getenv(name);
        if (value && *value) {
            return path(value);
        }
    }
    return path("/tmp");
}

path current_path() {
    std::vector<char> buffer(kCwdFirstSize);
    for (int attempt = 0; attempt < kCwdAttempts; ++attempt) {
        if (::getcwd(buffer.data(), buffer.size())) {
            std::string text(buffer.data());
            // Parsing a trailing separator would add a "." component; the length test spares the
            // root "/".
            if (text.size() > 1 && text.back() == cSeparator[0]) {
                text.pop_back();
            }
            return path(text);
        }
        // Only ERANGE means the buffer was too small; a larger one would not help with another
        // error.
        if (errno != ERANGE) {
            return path();
        }
        if (attempt + 1 < kCwdAttempts) {
            buffer.resize(buffer.size() * 2);
        }
    }
    throw std::length_error("cannot create std::vector larger than max_size()");
}

// The default base is evaluated on every call that omits it, even when p is absolute, so
// current_path may throw here.
path absolute(const path &p, const path &base) {
    if (p.is_absolute()) {
        return p;
    }
    if (base.is_absolute()) {
        return base / p;
    }
    // A current folder that is not absolute (the platform could not tell it) is taken as it
    // is, so a relative base never sends this round again.
    return current_path() / base / p;
}

path canonical(const path &p, const path &base) {
    path result(cSeparator);
    const path full = absolute(p, base);
    // For /a/./b/../c the result grows to /a, skips ".", becomes /a/b, drops back to /a and ends
    // as /a/c.
    for (const std::string &component : full) {
        if (component == cParentFolder) {
            result.remove_filename();
        } else if (!component.empty() && component != cCurrentFolder) {
            result /= path(component);
        }
    }
    return result;
}

}  // namespace tesk::filesystem
