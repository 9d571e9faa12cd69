#include "engine/skip_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The names file managers leave in a folder, in any case.
constexpr const char* MANAGER_FILES[] = {"Thumbs.db", "desktop.ini", ".DS_Store"};

bool same_ignoring_case(const char* a, std::size_t len, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t i = 0;
    for (; i < len && b[i] != '\0'; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return i == len && b[i] == '\0';
}

bool is_manager_name(const char* name, std::size_t len) {
    if (std::any_of(std::begin(MANAGER_FILES), std::end(MANAGER_FILES),
                    [&](const char* known) { return same_ignoring_case(name, len, known); })) {
        return true;
    }
    return (len > 2 && name[0] == '.' && name[1] == '_') || (len > 0 && name[len - 1] == '~');
}

// True when a folder of the path begins with a dot, or its last name is a
// file manager's.
bool is_manager_path(const char* relative) {
    for (const char* name = relative;;) {
        const char* slash = std::strchr(name, '/');
        if (slash == nullptr) return is_manager_name(name, std::strlen(name));
        if (name[0] == '.') return true;
        name = slash + 1;
    }
}

// Where a set [...] at p matches c; the set's end is returned in end, or
// nullptr when the set is not closed (then '[' is itself).
bool set_matches(const char* p, char c, const char*& end) {
    const bool negated = *p == '!';
    if (negated) ++p;
    bool found = false;
    for (bool first = true; *p != '\0' && (first || *p != ']'); first = false) {
        char low = *p;
        if (low == '\\' && p[1] != '\0') low = *++p;
        ++p;
        char high = low;
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            high = p[1];
            if (high == '\\' && p[2] != '\0') high = *++p;
            p += 2;
        }
        if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
            found = true;
    }
    if (*p != ']') {
        end = nullptr;
        return false;
    }
    end = p + 1;
    return found != negated;
}

}  // namespace

// The usual matcher with one place to go back to: the last '*' seen and the
// text it has taken so far.
bool glob_matches(const char* pattern, const char* text) {
    const char* p = pattern;
    const char* t = text;
    const char* star = nullptr;
    const char* star_text = nullptr;
    while (*t != '\0') {
        const char* next = nullptr;
        if (*p == '*') {
            star = ++p;
            star_text = t;
            continue;
        }
        bool one = false;
        if (*p == '?') {
            one = true;
            next = p + 1;
        } else if (*p == '[') {
            const char* end = nullptr;
            one = set_matches(p + 1, *t, end);
            next = end;
            if (end == nullptr) {
                one = *t == '[';
                next = p + 1;
            }
        } else if (*p == '\\' && p[1] != '\0') {
            one = p[1] == *t;
            next = p + 2;
        } else {
            one = *p != '\0' && *p != '\\' && *p == *t;  // a '\' at the end matches nothing
            next = p + 1;
        }
        if (one) {
            p = next;
            ++t;
        } else if (star != nullptr) {
            p = star;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

skip_reason skipped_file(const char* relative, const iso_tree& tree, const char* const* excludes,
                         std::size_t exclude_count) {
    for (std::size_t i = 0; i < exclude_count; ++i) {
        if (glob_matches(excludes[i], relative)) return skip_reason::excluded;
    }
    if (is_manager_path(relative) && tree.find(relative) < 0) return skip_reason::file_manager;
    return skip_reason::none;
}
