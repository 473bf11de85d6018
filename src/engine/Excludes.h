#pragma once

// A job's exclude rules and how a scan applies them.
//
// Patterns are globs matched against the path of an entry below the selected
// folder it was found in ("sub/dir/file.tmp", no leading slash) or its name:
//
//   *.tmp          no slash: the name of a file or folder at any depth
//   node_modules/  a trailing slash: folders only
//   build/out/*.o  a slash inside: anchored to the selected folder (a leading
//                  "/" may be written: "/build/out/*.o"); a leading "/" also
//                  matches the entry's absolute path
//   **             any number of path parts, none included ("a/**/b" is "a/b"
//                  as well)
//   * and ?        any characters, one character, never a "/"
//   [abc] [a-z]    one of the characters ([!...] none of them); "\" quotes the
//                  next character
//   ~/Downloads/   "~" is the user's home folder: the pattern is absolute and
//                  matches the entry's absolute path
//
// The selected folder itself is never excluded: the job names it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Whether `text` matches the glob `pattern` as a whole (rules above).
bool GlobMatch(std::string_view pattern, std::string_view text);

// One exclude pattern as the job stores it, read once.
struct TExcludePattern {
  std::string Glob;  // without its trailing "/" and, when anchored, its leading "/"
  bool FoldersOnly = false;
  bool Anchored = false;      // matched against the relative path, else against the name
  bool Absolute = false;      // matched against the absolute path only ("~" patterns)
  bool AlsoAbsolute = false;  // written with a leading "/": the absolute path matches too
};

// `home` replaces a leading "~"; an empty or blank pattern matches nothing.
TExcludePattern ParseExcludePattern(std::string_view pattern, const std::string& home);

// Whether `p` excludes the entry at `relative` (below the selected folder, no
// leading slash; "" for the selected folder itself) and `absolute`.
bool PatternExcludes(const TExcludePattern& p, std::string_view relative, std::string_view absolute, bool folder);

// The exclude rules of a run, read from the job's settings.
class TExcludeRules {
 public:
  TExcludeRules() = default;
  TExcludeRules(const std::vector<std::string>& patterns, bool noBackupFile, bool cacheTags, const std::string& home);

  bool Empty() const { return m_patterns.empty() && !m_noBackupFile && !m_cacheTags; }
  // Whether a pattern excludes the entry (see PatternExcludes).
  bool MatchesPattern(std::string_view relative, std::string_view absolute, bool folder) const;
  // Whether the folder at `absolute` holds a marker the rules honour: a file named
  // ".nobackup", or a CACHEDIR.TAG starting with its signature.
  bool HasMarker(const std::string& absolute) const;

 private:
  std::vector<TExcludePattern> m_patterns;
  bool m_noBackupFile = false;
  bool m_cacheTags = false;
};

// Whether the file at `path` is a cache directory tag: it starts with
// "Signature: 8a477f597d28d172789f06886806bc55".
bool IsCacheDirTag(const std::string& path);

// The user's home folder for "~" (HOME; "" when unset).
std::string HomeFolder();

}  // namespace qb
