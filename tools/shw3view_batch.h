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
    std::string error;  // set when the item cannot even be listed
};

// Arguments in order; a folder becomes its regular files, recursively, in
// name order; "-" becomes the lines of in (empty lines skipped).
std::vector<InputItem> listInputs(const std::vector<std::string>& arguments, std::istream& in);

// Runs inspect over every item with jobs threads and hands each outcome to
// report in input order, on the calling thread. With progress, a line on
// standard error counts the files done. Returns the number of failed files.
size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const std::string&)>& inspect,
                const std::function<void(const InputItem&, const FileOutcome&)>& report);

}  // namespace shw3view
