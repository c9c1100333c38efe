// Upper limits on what vexsim takes on: beyond them a description or a run
// is refused with a message before anything is allocated for it, instead of
// exhausting memory or the disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexsim {

// What a model description may declare or hold.
struct DescriptionLimits {
  std::uintmax_t fileBytes = std::uintmax_t{1} << 30;  // the XML text (1 GiB)
  long long variables = 5000000;                       // ScalarVariable elements
  long long eventIndicators = 1000000;                 // numberOfEventIndicators
  long long states = 1000000;                          // ModelStructure/Derivatives
};

// What unpacking an archive may write: enough for real units with large
// resource tables, but an archive cannot fill the disk or its inodes.
struct UnpackLimits {
  std::uintmax_t bytes = std::uintmax_t{4} << 30;  // all entries together (4 GiB)
  long long entries = 100000;                      // files and folders created
};

// An entry name longer or deeper than this is no real unit's file but a way
// to make one small archive create a long chain of folders.
constexpr std::size_t kMaxEntryNameBytes = 1024;
constexpr std::size_t kMaxEntryNameDepth = 32;  // folders and file, counted by '/'

// A model identifier names the library file and prefixes the unit's
// functions; longer ones are no real identifiers but attempts at overlong
// file names.
constexpr std::size_t kMaxModelIdentifierLength = 200;

// Model Exchange integrates with a dense Jacobian of states x states doubles,
// so larger units are meant for Co-Simulation.
constexpr long long kMaxModelExchangeStates = 10000;

// Bytes a line of an input file may hold unless raised with
// --max-csv-line-bytes: a line, and so any field in it, is read only up to
// the limit, so a file without line breaks cannot take all memory.
constexpr std::size_t kDefaultMaxCsvLineBytes = std::size_t{1} << 20;

// Rows of the result file unless raised with --max-rows.
constexpr long long kDefaultMaxRows = 1000000;
// The largest --max-rows: row numbers stay exact in a double.
constexpr long long kLargestMaxRows = 1LL << 53;

}  // namespace vexsim
