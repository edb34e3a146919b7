// The folder a print job lives in and the names of its files: the job archive
// "zrpfiles.zip" and the page images, every file whose name contains "zrpimg".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvik::zrpproc {

inline constexpr char kArchiveName[] = "zrpfiles.zip";
// Case-sensitive: "ZRPIMG1.png" is not a page image.
inline constexpr char kImageTag[] = "zrpimg";
// Pages are numbered with a 16-bit counter.
inline constexpr unsigned kMaxPages = 65535;

// The folder the program works in: $ZRPPROC_DIR when set and not empty (tests
// and unusual installations), otherwise the folder of the program's own file.
// Never ends in '/' (except for the root folder itself).
std::string JobFolder();

// Joins a folder and a plain file name with exactly one '/'.
std::string JoinPath(std::string_view folder, std::string_view name);

bool IsPageImageName(std::string_view name);

// Names (not paths) of the entries of folder that are page images and not
// directories, sorted.  Unreadable folder: empty list.
std::vector<std::string> ListPageImages(const std::string& folder);

// The number of pages of a job: how many page images the folder holds, capped at kMaxPages.
unsigned CountPages(const std::string& folder);

// "<folder>/zrpimg<n>.png".
std::string PageImagePath(const std::string& folder, unsigned page);

// Deletes every page image of folder (files and links, never directories).
// Returns how many were deleted.
unsigned DeletePageImages(const std::string& folder);

}  // namespace zarvik::zrpproc
