// shw3_libgsf.cpp: loading libgsf, and the thread's capture of its messages.
#include "shw3_libgsf.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "shw3_errors.h"

namespace shw3host {

namespace {

#ifndef SHW3_LIBGSF_SONAME
// A build may define another name first. Without a slash in it, dlopen looks for the name along
// the dynamic loader's search path.
#define SHW3_LIBGSF_SONAME "libgsf-1.so.114"
#endif

// The outcome of one load that is kept. The pointers in api may be called only while error is
// empty: after a missing library or routine some or all of them are null.
struct Load {
    Libgsf api{};
    std::string error;  // set when libgsf could not be loaded
};

// Looks up one routine and goes on when it is absent, so that a long run of calls needs a single
// check of error at its end; the first missing name is the one reported. Fn is deduced from the
// field, and the cast would hide a name paired with the wrong field, so the pairs must be kept
// right by hand.
template <typename Fn>
void bind(void* library, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(dlsym(library, name));
    if (out == nullptr && error.empty()) error = std::string("libgsf lacks ") + name;
}

// The innermost capture on this thread. GLib's handlers serve the whole process, so this pointer
// is what leads a message to the thread that caused it.
thread_local LibgsfLog* tCapture = nullptr;

void onLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (tCapture != nullptr) tCapture->add(message != nullptr ? message : "");
}

// Joins the text to the last message; before any message is kept, or once some were dropped, the
// text counts as a message of its own.
void onPrint(const gchar* text) {
    if (tCapture != nullptr) tCapture->addToLast(text != nullptr ? text : "");
}

// Whether dlopen's message says that a library is not there (libgsf or
// one it needs): the one failure that stays for the life of the process.
bool notInstalled(std::string_view why) { return why.find("No such file or directory") != std::string_view::npos; }

// Loaded once; a failure that may pass (no descriptor, no room to map it)
// throws HostFailure and is not kept: the next call tries again.
const Load& load() {
    static std::mutex mutex;
    static std::atomic<const Load*> done{nullptr};
    // Pairs with the release store at the end: a thread that sees the pointer also sees the whole
    // table behind it, without taking the lock.
    if (const Load* loaded = done.load(std::memory_order_acquire)) return *loaded;
    std::lock_guard lock(mutex);
    // Another thread may have finished the load while this one waited. The mutex already orders
    // the two, so relaxed is enough.
    if (const Load* loaded = done.load(std::memory_order_relaxed)) return *loaded;
    static std::optional<Load> kept;
    // The lambda runs before emplace gets its result. If it throws, kept stays empty, done stays
    // null and the lock is released, which is what lets the next call start afresh.
    kept.emplace([] {
        Load l;
        // Kept for the life of the process: GLib's type system cannot be
        // unloaded.
        void* library = dlopen(SHW3_LIBGSF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* said = dlerror();
            // Copied at once, since dlerror's text lasts only until a later call into the dl
            // routines.
            const std::string why = said != nullptr ? said : SHW3_LIBGSF_SONAME;
            l.error = "cannot load libgsf (" + why + ")";
            if (!notInstalled(why)) {
                // The cause is known only from the words: "failed to map segment" gives NoMemory,
                // "Too many open files" gives Resources.
                const bool memory = why.find("map") != std::string::npos || why.find("memory") != std::string::npos;
                throw HostFailure({memory ? ErrorCode::NoMemory : ErrorCode::Resources, l.error});
            }
            // Returned, not thrown, so it is kept: later calls get the same error without
            // searching for the library again.
            return l;
        }
        Libgsf& a = l.api;
        std::string& e = l.error;
        bind(library, "gsf_input_size", a.inputSize, e);
        bind(library, "gsf_input_seek", a.inputSeek, e);
        bind(library, "gsf_input_read", a.inputRead, e);
        bind(library, "gsf_input_stdio_new", a.inputStdioNew, e);
        bind(library, "gsf_input_memory_new", a.inputMemoryNew, e);
        bind(library, "gsf_infile_get_type", a.infileType, e);
        bind(library, "gsf_infile_msole_new", a.infileMsoleNew, e);
        bind(library, "gsf_infile_num_children", a.numChildren, e);
        bind(library, "gsf_infile_name_by_index", a.nameByIndex, e);
        bind(library, "gsf_infile_child_by_index", a.childByIndex, e);
        bind(library, "gsf_output_stdio_new", a.outputStdioNew, e);
        bind(library, "gsf_outfile_msole_new", a.outfileMsoleNew, e);
        bind(library, "gsf_outfile_new_child", a.outfileNewChild, e);
        bind(library, "gsf_output_write", a.outputWrite, e);
        bind(library, "gsf_output_close", a.outputClose, e);
        bind(library, "gsf_output_is_closed", a.outputIsClosed, e);
        bind(library, "gsf_doc_meta_data_new", a.metaNew, e);
        bind(library, "gsf_doc_meta_data_read_from_msole", a.readFromMsole, e);
        bind(library, "gsf_doc_meta_data_size", a.metaSize, e);
        bind(library, "gsf_doc_meta_data_foreach", a.metaForeach, e);
        bind(library, "gsf_doc_prop_get_val", a.propValue, e);
        bind(library, "gsf_timestamp_get_type", a.timestampType, e);
        bind(library, "gsf_docprop_vector_get_type", a.vectorType, e);
        bind(library, "gsf_clip_data_get_type", a.clipType, e);
        bind(library, "gsf_clip_data_get_format", a.clipFormat, e);
        bind(library, "gsf_clip_data_get_windows_clipboard_format", a.clipNumberedFormat, e);
        bind(library, "gsf_clip_data_peek_real_data", a.clipRealData, e);
        bind(library, "gsf_clip_data_get_data_blob", a.clipBlob, e);
        bind(library, "gsf_blob_get_type", a.blobType, e);
        bind(library, "gsf_blob_get_size", a.blobSize, e);
        bind(library, "gsf_value_get_docprop_varray", a.vectorValues, e);
        // GLib's names are found through libgsf's handle, because dlsym also searches the
        // libraries that one depends on.
        bind(library, "g_free", a.free, e);
        bind(library, "g_error_free", a.errorFree, e);
        bind(library, "g_object_ref", a.objectRef, e);
        bind(library, "g_object_unref", a.objectUnref, e);
        bind(library, "g_utf8_validate", a.utf8Validate, e);
        bind(library, "g_utf8_make_valid", a.utf8MakeValid, e);
        bind(library, "g_type_check_value", a.isValue, e);
        bind(library, "g_type_check_value_holds", a.valueHolds, e);
        bind(library, "g_type_check_instance_is_a", a.instanceIsA, e);
        bind(library, "g_type_fundamental", a.fundamental, e);
        bind(library, "g_type_name", a.typeName, e);
        bind(library, "g_value_get_string", a.getString, e);
        bind(library, "g_value_get_schar", a.getChar, e);
        bind(library, "g_value_get_uchar", a.getUchar, e);
        bind(library, "g_value_get_int", a.getInt, e);
        bind(library, "g_value_get_uint", a.getUint, e);
        bind(library, "g_value_get_long", a.getLong, e);
        bind(library, "g_value_get_ulong", a.getUlong, e);
        bind(library, "g_value_get_int64", a.getInt64, e);
        bind(library, "g_value_get_uint64", a.getUint64, e);
        bind(library, "g_value_get_float", a.getFloat, e);
        bind(library, "g_value_get_double", a.getDouble, e);
        bind(library, "g_value_get_boolean", a.getBoolean, e);
        bind(library, "g_value_get_boxed", a.getBoxed, e);
        bind(library, "g_value_get_object", a.getObject, e);
        // Needed only during the load, so these three stay out of the table.
        decltype(&::gsf_init) init = nullptr;
        decltype(&::g_log_set_handler) logSetHandler = nullptr;
        decltype(&::g_set_print_handler) setPrintHandler = nullptr;
        bind(library, "gsf_init", init, e);
        bind(library, "g_log_set_handler", logSetHandler, e);
        bind(library, "g_set_print_handler", setPrintHandler, e);
        // A missing routine ends the load before anything in libgsf has run, and that error is
        // kept for the process too.
        if (!e.empty()) return l;
        init();
        // libgsf registers most of its types on first use, without a lock:
        // threads that meet one at once would register it twice and break
        // it (the time stamp's also adds a GLib transform). Every type the
        // host reaches through libgsf is registered now, before any thread
        // reads.
        for (const char* type : {"gsf_input_memory_get_type", "gsf_input_stdio_get_type", "gsf_infile_msole_get_type",
                                 "gsf_output_stdio_get_type", "gsf_outfile_msole_get_type", "gsf_doc_meta_data_get_type",
                                 "gsf_doc_prop_get_type", "gsf_timestamp_get_type", "gsf_docprop_vector_get_type",
                                 "gsf_clip_data_get_type", "gsf_blob_get_type"}) {
            // The call matters for the registration it causes; its result is not used. A getter
            // that the library lacks is passed over without an error.
            if (auto get = reinterpret_cast<GType (*)()>(dlsym(library, type))) get();
        }
        // libgsf's property-set reader logs without a domain.
        for (const char* domain : {static_cast<const char*>(nullptr), "libgsf", "libgsf:msole", "libgsf:utils", "GLib",
                                   "GLib-GObject"}) {
            // GLib looks handlers up by domain, so each one needs its own. G_LOG_LEVEL_ERROR is
            // not in the mask: such a message keeps GLib's own handling, which ends the process.
            logSetHandler(domain,
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          onLog, nullptr);
        }
        setPrintHandler(onPrint);
        return l;
    }());
    // Comes last, when table, types and handlers are ready. kept is static and not filled again
    // after this, so the pointer stays good.
    done.store(&*kept, std::memory_order_release);
    return *kept;
}

// Counted for each capture. It also bounds the linear search in add.
constexpr size_t kMaxWarnings = 100;
// Tested before a print is joined on, so a line can pass it by one piece: 990 characters and a
// print of 200 give 1192 with the ": " between. A message itself is not cut.
constexpr size_t kMaxWarningLength = 1000;

}  // namespace

// On success *error is left as it was, so callers must go by the returned pointer.
const Libgsf* libgsf(std::string* error) {
    const Load& l = load();
    if (!l.error.empty()) {
        if (error != nullptr) *error = l.error;
        return nullptr;
    }
    return &l.api;
}

// Does not look at the error, so libgsf() must have returned a table earlier.
const Libgsf& libgsfLoaded() { return load().api; }

// Captures nest: the outer one is remembered here and put back by the destructor. They must
// therefore end on the thread that made them, in reverse order, and warnings must outlive them.
LibgsfLog::LibgsfLog(std::vector<std::string>& warnings, std::string_view prefix)
    : warnings_(warnings), prefix_(prefix), previous_(tCapture) {
    tCapture = this;
}

LibgsfLog::~LibgsfLog() {
    // Counts are final only now. The indices hold only if nobody removed or inserted earlier
    // warnings meanwhile.
    for (const Seen& s : seen_) {
        if (s.times > 1) warnings_[s.index] += " (" + std::to_string(s.times) + " times)";
    }
    // With 130 distinct messages, 100 have lines and this says "30 more messages". Dropped texts
    // are not remembered, so each repeat of one counts again.
    if (dropped_ > 0) warnings_.push_back(prefix_ + std::to_string(dropped_) + " more messages");
    tCapture = previous_;
}

void LibgsfLog::add(std::string_view text, bool toLast) {
    // One line each: line ends and runs of spaces become one space.
    std::string line;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // A space is only noted here and written before the next visible character, so blanks
            // at either end vanish: " a \n b " becomes "a b".
            space = !line.empty();
            continue;
        }
        if (space) line += ' ';
        space = false;
        line += c;
    }
    if (line.empty()) return;
    if (toLast) {
        // The line of a repeated message already stands, with whatever was printed after it the
        // first time.
        if (lastRepeated_ || seen_.empty()) return;
        std::string& last = warnings_[seen_.back().index];
        if (last.size() < kMaxWarningLength) {
            last += ": " + line;
            seen_.back().text = last;
        }
        return;
    }
    std::string whole = prefix_ + line;
    for (Seen& s : seen_) {
        if (s.text == whole) {
            ++s.times;
            lastRepeated_ = true;
            return;
        }
    }
    lastRepeated_ = false;
    // Checked after the search for repeats, so lines already kept go on being counted when the
    // limit is reached.
    if (count_ >= kMaxWarnings) {
        ++dropped_;
        return;
    }
    ++count_;
    // Must come before the push_back: size() is still the index the line will get, and whole is
    // copied here before it is moved away.
    seen_.push_back({whole, warnings_.size(), 1});
    warnings_.push_back(std::move(whole));
}

}  // namespace shw3host
