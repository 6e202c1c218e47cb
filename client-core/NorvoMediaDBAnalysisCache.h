// What the last scan found for each file, kept beside the library so that a rescan reads only
// new or changed files.
//
// It lives in a file of its own next to the library database ("NorvoMedia.db-analysis"): the
// library file is what devices download and compare by digest, so nothing is added to it. The
// side file is a cache: when it is missing, damaged or of another layout the next scan reads
// every file again, as a full rebuild does.
#pragma once

#include <string>

#include "client-core/NorvoMediaFolderScan.h"

namespace NorvoMediaAnalysisCache {

// The side file for a library database file.
std::string PathFor(const std::string& db_path);

// Reads the side file into `files`. False (and `files` empty) when it is missing or unusable.
bool Load(const std::string& path, NorvoWinUtilities::KnownFiles* files);

// Replaces the side file with `files` (written beside it and renamed over it, so that a crash
// leaves the old file or the new one). False when it cannot be written.
bool Save(const std::string& path, const NorvoWinUtilities::KnownFiles& files);

}  // namespace NorvoMediaAnalysisCache
