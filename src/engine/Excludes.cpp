/*
 * Implements exclude matching. GlobMatch is a recursive matcher over pattern and text, with
 * ClassMatches reading bracket classes. ParseExcludePattern turns one stored pattern into a glob
 * and flags, once. PatternExcludes chooses which form of the entry's path the glob is matched
 * against. TExcludeRules holds the parsed patterns and the marker-file options that the scan
 * consults for each entry.
 */
#include "engine/Excludes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qb {

namespace {

// A "[...]" class at the start of `p` against `c`: the class's length in `len`
// (0 when it is not closed: then "[" is a plain character).
bool ClassMatches(std::string_view p, char c, size_t& len) {
  // Index 0 is the "[" itself.
  size_t i = 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  for (; i < p.size(); ++i) {
    // A "]" right after "[" or "[!" is a member, not the close: "[]a]" matches "]" or "a".
    if (p[i] == ']' && !first) {
      len = i + 1;
      // Never matches "/", even when negated, so a class cannot cross a path part.
      return found != negate && c != '/';
    }
    first = false;
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    // A "-" just before "]" is literal: "[a-]" is "a" or "-".
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      if (hi == '\\' && i + 3 < p.size()) hi = p[++i + 2];
      i += 2;
    }
    if (c >= lo && c <= hi) found = true;
  }
  // A length of 0 tells GlobMatch to take the "[" as a plain character.
  len = 0;
  return false;
}

}  // namespace

bool GlobMatch(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      std::string_view rest = p.substr(2);
      while (rest.substr(0, 1) == "*") rest.remove_prefix(1);
      if (rest.substr(0, 1) == "/") {
        // "**/": zero or more whole parts.
        rest.remove_prefix(1);
        for (size_t i = 0; i <= t.size(); ++i)
          if ((i == 0 || t[i - 1] == '/') && GlobMatch(rest, t.substr(i))) return true;
        return false;
      }
      // A "**" not followed by "/" may swallow anything, "/" included.
      for (size_t i = 0; i <= t.size(); ++i)
        if (GlobMatch(rest, t.substr(i))) return true;
      return false;
    }
    switch (p[0]) {
      case '*': {
        std::string_view rest = p.substr(1);
        for (size_t i = 0; i <= t.size(); ++i) {
          if (GlobMatch(rest, t.substr(i))) return true;
          // The split at a "/" is still tried, then the loop stops, so "*" never consumes a "/".
          if (i < t.size() && t[i] == '/') break;
        }
        return false;
      }
      case '?':
        if (t.empty() || t[0] == '/') return false;
        p.remove_prefix(1);
        t.remove_prefix(1);
        continue;
      case '[': {
        if (t.empty()) return false;
        size_t len = 0;
        const bool in = ClassMatches(p, t[0], len);
        if (len > 0) {
          if (!in) return false;
          p.remove_prefix(len);
          t.remove_prefix(1);
          continue;
        }
        break;  // unclosed: a plain "["
      }
      case '\\':
        // A lone trailing "\" matches a literal "\".
        if (p.size() > 1) p.remove_prefix(1);
        break;
      default: break;
    }
    if (t.empty() || t[0] != p[0]) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  // The pattern is used up, so this is a match only when the text is too.
  return t.empty();
}

TExcludePattern ParseExcludePattern(std::string_view text, const std::string& home) {
  TExcludePattern p;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::string glob(text);
  // A bare "/" keeps its slash; otherwise any trailing slashes make the pattern folders-only.
  if (glob.size() > 1 && glob.back() == '/') {
    p.FoldersOnly = true;
    while (glob.size() > 1 && glob.back() == '/') glob.pop_back();
  }
  // Home loses its trailing slashes, and "/" becomes empty, so "~/x" gives "/x" rather than "//x";
  // an empty home also gives "/x".
  if (glob == "~" || glob.rfind("~/", 0) == 0) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h == "/") h.clear();
    glob = h + glob.substr(1);
    p.Absolute = true;
    p.Anchored = true;
  } else if (glob.find('/') != std::string::npos) {
    p.Anchored = true;
    if (glob.front() == '/') {
      p.AlsoAbsolute = true;
      glob.erase(0, glob.find_first_not_of('/'));
    }
  }
  p.Glob = std::move(glob);
  return p;
}

bool PatternExcludes(const TExcludePattern& p, std::string_view relative, std::string_view absolute, bool folder) {
  // An empty relative path is the selected folder itself, which is never excluded.
  if (p.Glob.empty() || relative.empty()) return false;
  if (p.FoldersOnly && !folder) return false;
  if (p.Absolute) return GlobMatch(p.Glob, absolute);
  if (!p.Anchored) {
    // Unanchored globs see only the last part: "docs/a.tmp" is matched as "a.tmp".
    const size_t slash = relative.rfind('/');
    return GlobMatch(p.Glob, slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  }
  if (GlobMatch(p.Glob, relative)) return true;
  return p.AlsoAbsolute && !absolute.empty() && GlobMatch(p.Glob, absolute.substr(1));
}

TExcludeRules::TExcludeRules(const std::vector<std::string>& patterns, bool noBackupFile, bool cacheTags,
                             const std::string& home)
    : m_noBackupFile(noBackupFile), m_cacheTags(cacheTags) {
  for (const std::string& text : patterns) {
    TExcludePattern p = ParseExcludePattern(text, home);
    // Blank patterns are dropped, so Empty() counts only patterns that can match.
    if (!p.Glob.empty()) m_patterns.push_back(std::move(p));
  }
}

bool TExcludeRules::MatchesPattern(std::string_view relative, std::string_view absolute, bool folder) const {
  for (const TExcludePattern& p : m_patterns)
    if (PatternExcludes(p, relative, absolute, folder)) return true;
  return false;
}

bool TExcludeRules::HasMarker(const std::string& absolute) const {
  if (m_noBackupFile) {
    struct stat st {};
    // lstat: an entry of any type named .nobackup counts, a link or folder included.
    if (::lstat((absolute + "/.nobackup").c_str(), &st) == 0) return true;
  }
  return m_cacheTags && IsCacheDirTag(absolute + "/CACHEDIR.TAG");
}

bool IsCacheDirTag(const std::string& path) {
  static constexpr char kSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";
  constexpr size_t kLength = sizeof(kSignature) - 1;
  // O_NOFOLLOW refuses a tag that is a link, O_NONBLOCK keeps a fifo from blocking the open, and
  // only a regular file is then read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char buffer[kLength];
  size_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Reads until the whole signature is in or read returns 0 or an error; a shorter file does not
    // match.
    while (got < kLength) {
      const ssize_t n = ::read(fd, buffer + got, kLength - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return got == kLength && std::memcmp(buffer, kSignature, kLength) == 0;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace qb
