#pragma once
// File names of the session API (key, certificate and trust-store files of the factories and
// user profiles) as values of a small path class, with the few file-system queries the API
// makes. The model is purely textual and knows one separator, the forward slash; every other
// character, a backslash or a drive colon included, is ordinary. Only exists, is_directory,
// current_path and a directory_iterator look at the disk.

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "api-string.h"

namespace tesk::filesystem {

inline constexpr char cSeparator[] = "/";
inline constexpr char cCurrentFolder[] = ".";
inline constexpr char cParentFolder[] = "..";

class path {
public:
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    // The empty path: relative, no components.
    path() = default;
    // Parsed: absolute when the text begins with "/"; runs of separators count as one; a text
    // that ends with a separator gets the last component ".". So "/a//b/" is /a/b/. and "/" the
    // root.
    path(const char *text);
    path(const std::string &text);
    // Copies start with the caches cleared; a moved-from path is empty.
    path(const path &other);
    path(path &&other) noexcept;
    path &operator=(const path &other);
    path &operator=(path &&other) noexcept;
    // Parses and replaces the whole value.
    path &operator=(const std::string &text);
    path &operator=(const char *text);

    // The joined text, computed once until the path changes: "/" and the components joined by
    // "/" for an absolute path, the components alone for a relative one.
    const std::string &string() const;
    const char *c_str() const { return string().c_str(); }
    operator std::string() const { return string(); }

    bool empty() const { return !absolute_ && components_.empty(); }
    bool is_absolute() const { return absolute_; }
    bool is_relative() const { return !absolute_; }
    const_iterator begin() const { return components_.begin(); }
    const_iterator end() const { return components_.end(); }

    // -1, 0 or 1 by the joined texts as unsigned bytes, a proper prefix first.
    int compare(const path &other) const;
    // The standard string hash of the joined text, computed once until the path changes.
    std::size_t hash() const;

    // The last component as a relative path; empty without components.
    path filename() const;
    // From the filename's last "." on ("." and ".." have none); empty without a dot.
    path extension() const;
    // The filename without its extension.
    path stem() const;

    // Whether stat succeeds on the text; false for the empty path. Never throws.
    bool exists() const;
    // Whether stat calls the text a folder; false for the empty path and on failure.
    bool is_directory() const;

    path &clear();
    path &remove_filename();
    // Appends the other's components; its root is ignored, so /a joined with /b is /a/b.
    path &operator/=(const path &other);
    // Concatenation: the other's first component continues this path's last one (a last "."
    // is replaced by it), the rest follow. a/b += c/d is a/bc/d; the other's root is ignored.
    path &operator+=(const path &other);
    path &replace_filename(const path &other);
    // The last component becomes its stem, then extension is added with a dot of its own
    // when it has none: dir/file.txt with log or .log is dir/file.log.
    path &replace_extension(const path &extension);
    // Drops the extension.
    path &replace_extension() { return replace_extension(path()); }

    friend bool operator==(const path &a, const path &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const path &a, const path &b) { return a.compare(b) <=> 0; }

private:
    void parse(const std::string &text);
    void changed();

    bool absolute_ = false;
    std::vector<std::string> components_;
    mutable optstring text_;
    mutable optvalue<std::size_t> hash_;
};

path operator/(const path &left, const path &right);
path operator+(const path &left, const path &right);
std::ostream &operator<<(std::ostream &os, const path &p);

// One entry of a folder listing; compares like its path.
class directory_entry {
public:
    directory_entry() = default;
    explicit directory_entry(filesystem::path p) : path_(std::move(p)) {}

    const filesystem::path &path() const { return path_; }
    operator const filesystem::path &() const { return path_; }

    friend bool operator==(const directory_entry &a, const directory_entry &b) { return a.path_ == b.path_; }
    friend std::strong_ordering operator<=>(const directory_entry &a, const directory_entry &b) {
        return a.path_ <=> b.path_;
    }

private:
    filesystem::path path_;
};

// A folder's entries, read whole when the iterator is made ("." and ".." included, in the
// order the platform gives them, each as folder / name). A folder that is missing, not a
// folder or unreadable gives the end at once. Copies share one listing.
class directory_iterator {
public:
    // The end iterator.
    directory_iterator() = default;
    explicit directory_iterator(const path &folder);

    const directory_entry &operator*() const { return (*listing_)[index_]; }
    const directory_entry *operator->() const { return &(*listing_)[index_]; }
    directory_iterator &operator++();

    bool at_end() const { return !listing_ || index_ >= listing_->size(); }
    // Equal when both are at their end, or when they share one listing at the same index.
    friend bool operator==(const directory_iterator &a, const directory_iterator &b);

    // The folder listed, normalised.
    const path &folder() const { return folder_; }

private:
    path folder_;
    std::shared_ptr<std::vector<directory_entry>> listing_;
    std::size_t index_ = 0;
};

// For range-for over a listing.
inline directory_iterator begin(directory_iterator it) {
    return it;
}
inline directory_iterator end(const directory_iterator &) {
    return directory_iterator();
}

// The first of TMPDIR, TMP, TEMP, TEMPDIR that is set and not empty, else "/tmp".
path temp_directory_path();
// The process's current folder; the empty path when the platform cannot tell it. Throws
// std::length_error when its text outgrows every buffer tried.
path current_path();
// p when it is absolute, else base / p; a relative base is first taken against the current
// folder (which is used as it is when it is not absolute).
path absolute(const path &p, const path &base = current_path());
// The absolute form with "." and ".." resolved textually from the root; ".." at the root stays
// there. Nothing on disk is consulted.
path canonical(const path &p, const path &base = current_path());

}  // namespace tesk::filesystem

template <>
struct std::hash<tesk::filesystem::path> {
    std::size_t operator()(const tesk::filesystem::path &p) const { return p.hash(); }
};
