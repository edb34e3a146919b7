// The folders print jobs live in and the names of their files: the job archive
// "zrpfiles.zip" and the page images, every file whose name contains "zrpimg".
//
// Every job has a folder of its own under the shared job folder, so that jobs
// that overlap (a second one arriving while the first waits at its print
// dialog, two local jobs packed at once) never see each other's files:
//   zrprecv-*   a job received from the remote computer, written by the viewer;
//               complete once "zrpfiles.zip" is there
//   zrpprint-*  a print run's own folder: it moves one received archive in,
//               unpacks, prints and removes the folder
//   zrpsend-*   a collect run's folder: it moves the page images in, packs
//               them, and the viewer sends "zrpfiles.zip" once it is there
// Archives are written under "zrpfiles.zip.part" and renamed when complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvik::zrpproc {

inline constexpr char kArchiveName[] = "zrpfiles.zip";
inline constexpr char kPartialArchiveName[] = "zrpfiles.zip.part";
inline constexpr char kReceivedJobPrefix[] = "zrprecv-";
inline constexpr char kPrintRunPrefix[] = "zrpprint-";
inline constexpr char kCollectRunPrefix[] = "zrpsend-";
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

// Creates a new, empty folder "<base>/<prefix><time>-<pid>-<n>" that no
// other run can have; names of one prefix sort by the time they were made.
// Empty when it cannot be created.
std::string CreateRunFolder(const std::string& base, const char* prefix);

// Moves the archive of the oldest complete received job of base into
// runFolder (as its "zrpfiles.zip") and removes the job's folder.  A rename
// takes the archive, so of two runs that race for a job only one gets it.
// False when no received job is waiting.
bool ClaimReceivedJob(const std::string& base, const std::string& runFolder);

// Removes a run's folder and whatever is left in it.
void RemoveRunFolder(const std::string& runFolder);

}  // namespace zarvik::zrpproc
