// shw3view_batch.h: the list of files a run works through (arguments,
// folders read recursively, names on standard input) and the runner that
// inspects them N at a time while printing results in input order.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "shw3view_file.h"

namespace shw3view {

struct InputItem {
    std::string path;
    std::string error;  // set when the item cannot even be listed (an unreadable folder)
};

struct InputList {
    std::vector<InputItem> items;
    // Notes on what listing left out ("FOLDER: skipped N entries that are
    // not regular files"), for standard error.
    std::vector<std::string> notes;
};

// Arguments in order; a folder becomes its regular files, recursively, in
// name order (entries of other kinds are skipped and counted; a folder that
// cannot be read is an item that failed); "-" becomes the lines of in (empty
// lines skipped).
InputList listInputs(const std::vector<std::string>& arguments, std::istream& in);

// Runs inspect over every item with jobs threads and hands each outcome to
// report in input order, on the calling thread; once report returns false
// (the output cannot be written) the run stops. With progress, a line on
// standard error counts the files done. Returns the number of failed files.
size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report);

}  // namespace shw3view
