#pragma once

// The utility application's command line:
//   VLUtilities DOWNLOAD <identifier>... <display name>
// every element one argument, nothing quoted or split inside the program.

#include <optional>
#include <string>
#include <vector>

namespace vlutilities {

struct DownloadArguments {
    bool valid = false;                       // at least a word, an identifier or name
    std::vector<int> identifiers;
    std::optional<std::string> display_name;  // nothing: every entry was an identifier
};

// Reads the download mode's arguments from the full argument list (program
// path first). From entry 2 on, entries that read wholly as a decimal integer
// in the range of int (optional sign, white space around it) are identifiers;
// the first other entry is the display name and ends the scan.
DownloadArguments parseDownloadArguments(std::vector<std::string> const& arguments);

// The identifiers joined with "+".
std::string joinedIdentifiers(std::vector<int> const& identifiers);


}  // namespace vlutilities
