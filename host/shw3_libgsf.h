// shw3_libgsf.h: libgsf and the GLib under it, loaded once, when the first
// compound file or property set needs them, so that a run over plain files
// never pays for their chain of libraries; and what they log, taken from
// the thread that caused it, so that their messages become the warnings of
// the file being read instead of lines on the terminal.
#pragma once

#include <gsf/gsf.h>

#include <string>
#include <string_view>
#include <vector>

namespace shw3host {

// The routines of libgsf and GLib that the host calls. The headers give the
// types; the addresses come from the loaded library.
struct Libgsf {
    // files and streams
    decltype(&::gsf_input_size) inputSize;
    decltype(&::gsf_input_seek) inputSeek;
    decltype(&::gsf_input_read) inputRead;
    decltype(&::gsf_input_stdio_new) inputStdioNew;
    decltype(&::gsf_input_memory_new) inputMemoryNew;
    decltype(&::gsf_infile_get_type) infileType;
    decltype(&::gsf_infile_msole_new) infileMsoleNew;
    decltype(&::gsf_infile_num_children) numChildren;
    decltype(&::gsf_infile_name_by_index) nameByIndex;
    decltype(&::gsf_infile_child_by_index) childByIndex;
    decltype(&::gsf_output_stdio_new) outputStdioNew;
    decltype(&::gsf_outfile_msole_new) outfileMsoleNew;
    decltype(&::gsf_outfile_new_child) outfileNewChild;
    decltype(&::gsf_output_write) outputWrite;
    decltype(&::gsf_output_close) outputClose;
    decltype(&::gsf_output_is_closed) outputIsClosed;
    // property sets
    decltype(&::gsf_doc_meta_data_new) metaNew;
    decltype(&::gsf_doc_meta_data_read_from_msole) readFromMsole;
    decltype(&::gsf_doc_meta_data_size) metaSize;
    decltype(&::gsf_doc_meta_data_foreach) metaForeach;
    decltype(&::gsf_doc_prop_get_val) propValue;
    decltype(&::gsf_timestamp_get_type) timestampType;
    decltype(&::gsf_docprop_vector_get_type) vectorType;
    decltype(&::gsf_clip_data_get_type) clipType;
    decltype(&::gsf_clip_data_get_format) clipFormat;
    decltype(&::gsf_clip_data_get_windows_clipboard_format) clipNumberedFormat;
    decltype(&::gsf_clip_data_peek_real_data) clipRealData;
    decltype(&::gsf_clip_data_get_data_blob) clipBlob;
    decltype(&::gsf_blob_get_type) blobType;
    decltype(&::gsf_blob_get_size) blobSize;
    GValueArray* (*vectorValues)(const GValue*);  // deprecated, and the only way this libgsf has
    // GLib
    decltype(&::g_free) free;
    decltype(&::g_error_free) errorFree;
    decltype(&::g_object_ref) objectRef;
    decltype(&::g_object_unref) objectUnref;
    decltype(&::g_utf8_validate) utf8Validate;
    decltype(&::g_utf8_make_valid) utf8MakeValid;
    decltype(&::g_type_check_value) isValue;
    decltype(&::g_type_check_value_holds) valueHolds;
    decltype(&::g_type_check_instance_is_a) instanceIsA;
    decltype(&::g_type_fundamental) fundamental;
    decltype(&::g_type_name) typeName;
    decltype(&::g_value_get_string) getString;
    decltype(&::g_value_get_schar) getChar;
    decltype(&::g_value_get_uchar) getUchar;
    decltype(&::g_value_get_int) getInt;
    decltype(&::g_value_get_uint) getUint;
    decltype(&::g_value_get_long) getLong;
    decltype(&::g_value_get_ulong) getUlong;
    decltype(&::g_value_get_int64) getInt64;
    decltype(&::g_value_get_uint64) getUint64;
    decltype(&::g_value_get_float) getFloat;
    decltype(&::g_value_get_double) getDouble;
    decltype(&::g_value_get_boolean) getBoolean;
    decltype(&::g_value_get_boxed) getBoxed;
    decltype(&::g_value_get_object) getObject;
};

// libgsf, loaded and started once for the process; null with *error set
// ("cannot load libgsf (...)") when it is not installed. A failure that may
// pass (no descriptor, no memory to map it) throws HostFailure with
// ErrorCode::Resources or NoMemory, and the next call tries again.
const Libgsf* libgsf(std::string* error = nullptr);
// The same, where it is known to be loaded already: every GLib object in
// hand came from it.
const Libgsf& libgsfLoaded();

// Takes what libgsf and GLib log or print on this thread while it lives:
// each message becomes one line (line ends and runs of spaces folded),
// after prefix; a print that follows a message adds to it (libgsf prints
// hex dumps of what it does not know). A message that comes again is
// counted, not repeated ("... (3 times)"); past 100 distinct messages only
// a count is added. Messages outside any capture are dropped: a file's
// problems are reported with the file, never as lines of their own.
class LibgsfLog {
public:
    LibgsfLog(std::vector<std::string>& warnings, std::string_view prefix);
    ~LibgsfLog();
    LibgsfLog(const LibgsfLog&) = delete;
    LibgsfLog& operator=(const LibgsfLog&) = delete;

    void add(std::string_view text) { add(text, false); }
    void addToLast(std::string_view text) { add(text, count_ > 0 && dropped_ == 0); }

private:
    void add(std::string_view text, bool toLast);

    std::vector<std::string>& warnings_;
    std::string prefix_;
    struct Seen {
        std::string text;  // the line as added
        size_t index;      // where in warnings_
        uint64_t times;
    };
    std::vector<Seen> seen_;
    bool lastRepeated_ = false;  // the last message was a repeat: a print after it adds to nothing
    LibgsfLog* previous_;
    size_t count_ = 0;
    size_t dropped_ = 0;
};

}  // namespace shw3host
