/*
 * Loads a venue's access settings from a JSON file and checks names and room patterns.
 * ReadVenueFile needs host, port, user, password and ca, and defaults site to "main" and role and
 * room to empty. It refuses a port outside 1–65535 or a site that IsPlainName rejects.
 * IsRoomPattern and MatchesPattern handle '*' and '?' wildcards.
 */
#include "venue/VenueFile.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ktv::venue {

using Json = nlohmann::json;

std::optional<VenueAccess> ReadVenueFile(const std::string& path, std::string* why)
{
    // Every failure goes through here: it writes "path: reason" only when the caller passed a
    // string, and always gives an empty result.
    auto fail = [&](const std::string& text) -> std::optional<VenueAccess> {
        if (why)
            *why = path + ": " + text;
        return std::nullopt;
    };
    std::ifstream in(path);
    if (!in)
        return fail(std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, text that is not JSON comes back as a discarded value instead of
    // throwing.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return fail("not a venue file");
    VenueAccess a;
    // A required key that is missing, or a value of the wrong type, throws and ends up at the one
    // catch below.
    try {
        a.Host = j.at("host").get<std::string>();
        a.Port = j.at("port").get<int>();
        a.Site = j.value("site", std::string("main"));
        a.User = j.at("user").get<std::string>();
        a.Password = j.at("password").get<std::string>();
        a.Role = j.value("role", std::string());
        a.Room = j.value("room", std::string());
        a.CaPem = j.at("ca").get<std::string>();
    } catch (const Json::exception&) {
        return fail("not a venue file (host, port, user, password and ca are needed)");
    }
    if (a.Port < 1 || a.Port > 65535 || !IsPlainName(a.Site))
        return fail("not a venue file (bad port or site)");
    return a;
}

bool IsPlainName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool IsRoomPattern(const std::string& pattern)
{
    std::string plain;
    // Wildcards stand in as letters, so "vip*" is checked as "vipx" and "*.a" is allowed, while
    // ".*" still fails on its leading dot.
    for (const char c : pattern)
        plain += (c == '*' || c == '?') ? 'x' : c;
    return IsPlainName(plain);
}

bool MatchesPattern(const std::string& pattern, const std::string& name)
{
    // Iterative glob with one star back-track point.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match nothing, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace ktv::venue
