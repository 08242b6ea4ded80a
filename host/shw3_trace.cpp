// shw3_trace.cpp: the trace printer (numbers, records, one line per call),
// the standard read sequence, and the property-set mode.
#include "shw3_trace.h"

#include <cstring>

namespace shw3host {

// Turns the calls between host and filter into lines of text. The session is its own sink, file
// observer and read watcher, so output routines, file operations and the read sequence all end in
// line_, which appends to text_ in the order things happen. With an output set, text_ is handed
// over in pieces; one refused piece sets outFailed_, which stops further text and, through
// afterRead, the rounds. Without an output the whole trace stays in text_, which the drivers at
// the end return.
std::string traceNumber(uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    // Digits come out lowest first and are reversed below: 0x1a3 is stored as 3, a, 1. The test
    // stands at the end so that zero still gets one digit; eight places hold any 32-bit value.
    do {
        digits[n++] = kHex[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string out = "0x";
    while (n > 0) out += digits[--n];
    return out;
}

std::string traceRecord(const char* name, const uint8_t* bytes, size_t size) {
    std::string out = name;
    out += '{';
    bool first = true;
    // Only whole 32-bit words are read, in the host's byte order: a size of 10 gives offsets 0 and
    // 4.
    for (size_t offset = 0; offset + 4 <= size; offset += 4) {
        uint32_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        // Zero words are left out, so the words 5, 0, 16 print as {0=0x5,8=0x10}, offsets in
        // decimal and values in hex. A record of zeros prints as empty braces.
        if (value == 0) continue;
        if (!first) out += ',';
        first = false;
        out += std::to_string(offset);
        out += '=';
        out += traceNumber(value);
    }
    out += '}';
    return out;
}

namespace {

std::string n(uint32_t v) { return traceNumber(v); }
// Negative results print as their 32-bit pattern: -1 becomes 0xffffffff.
std::string n(int32_t v) { return traceNumber(static_cast<uint32_t>(v)); }
// Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
std::string fileName(int number) { return std::string(1, '#').append(std::to_string(number)); }

}  // namespace

// The sink and observer bases are built before DocumentSession, but options_ and text_ only after
// it, so no callback may reach this object while that base is being constructed.
TraceSession::TraceSession(const Filter& filter, std::unique_ptr<FileObject> file, TraceOptions options)
    : DocumentSession(filter, std::move(file), *this, this), options_(options) {}

TraceSession::TraceSession(const Filter& filter, FileObject& file, TraceOptions options)
    : DocumentSession(filter, file, *this, this), options_(options) {}

// A document still open is closed while the text it writes to lives.
TraceSession::~TraceSession() { release(); }

void TraceSession::line_(const std::string& line) {
    if (outFailed_) return;
    text_ += line;
    text_ += '\n';
    constexpr size_t kPiece = 64 * 1024;
    // The size is checked only after a whole line is appended, so a piece always ends at a line
    // end and may run somewhat past 64 KiB.
    if (out_ && text_.size() >= kPiece) flushOutput();
}

bool TraceSession::flushOutput() {
    // With no output set this succeeds and leaves text_ alone, so text() still returns the whole
    // trace.
    if (!out_ || outFailed_) return !outFailed_;
    if (!text_.empty() && !out_(text_)) outFailed_ = true;
    // The piece is dropped even when it was refused; outFailed_ then keeps it from being offered
    // again.
    text_.clear();
    return !outFailed_;
}

// The filter's result plays no part in this answer; only a refused piece ends the rounds from
// here.
bool TraceSession::afterRead(int32_t /*result*/) { return !outFailed_; }

int32_t TraceSession::open() {
    return open(options_.fileType ? *options_.fileType : detectFileType(fileObject()));
}

void TraceSession::calling(const CallEvent& event) {
    std::string text = std::string("> ") + event.routine;
    if (event.call == FilterCall::Open) text.append(" ").append(n(event.argument));
    line_(text);
}

void TraceSession::called(const CallEvent& event) {
    std::string text = std::string("< ") + event.routine;
    switch (event.call) {
        case FilterCall::Close: break;
        case FilterCall::GetData:
        case FilterCall::SetData: text.append(" ").append(traceRecord("", event.state, SHW3_POSITION_SIZE)); break;
        // Kept for runRounds to return, then printed like other results by the default case.
        case FilterCall::Read: lastRead_ = event.result; [[fallthrough]];
        default: text.append(" ").append(n(event.result)); break;
    }
    line_(text);
}

void TraceSession::roundLimit() { line_("! round limit"); }

int32_t TraceSession::runRounds() {
    // The qualified name is needed, since the member of the same name hides the free function. The
    // rounds report back through called, which sets lastRead_; if no read is reported it keeps its
    // earlier value, 0 at first.
    shw3host::runRounds(*this, options_.maxRounds, this);
    return lastRead_;
}

void TraceSession::runReadSequence() {
    int32_t type = options_.fileType ? *options_.fileType : detectFileType(fileObject());
    shw3host::runReadSequence(*this, type, options_.maxRounds, this);
}

// ---- output routines

void TraceSession::emitChar(uint32_t ch) { line_("SOEmitChar " + n(ch)); }
void TraceSession::emitSpecialChar(uint32_t code) { line_("SOEmitSpecialChar " + n(code)); }

int32_t TraceSession::emitBreak(uint32_t kind, uint32_t zero) {
    // Break kinds other than these two are answered 0. With the default options a section break
    // gets 1, which sends the filter back to the host, and an object break gets 0.
    uint32_t answer = 0;
    if (kind == SO_BREAK_SECTION) answer = options_.answerSection;
    if (kind == SO_BREAK_OBJECT) answer = options_.answerObject;
    line_("SOEmitBreak " + n(kind) + " " + n(zero) + " -> " + n(answer));
    return static_cast<int32_t>(answer);
}

void TraceSession::setSectionKind(uint32_t seven, uint32_t variant, uint32_t zero) {
    line_("SOSetSectionKind " + n(seven) + " " + n(variant) + " " + n(zero));
}
// The name is made into a std::string for quoting, so it must be a non-null, zero-terminated
// string.
void TraceSession::setSectionName(const char* name) { line_("SOSetSectionName " + quoteName(name)); }
void TraceSession::setPageInfo(const uint8_t* record) {
    line_("SOSetPageInfo " + traceRecord("pageInfo", record, SHW3_PAGEINFO_SIZE));
}
void TraceSession::emitObjectInfo(const uint8_t* record) {
    line_("SOEmitObjectInfo " + traceRecord("objectInfo", record, SHW3_OBJECTINFO_SIZE));
}

void TraceSession::openTag(uint32_t tag, uint32_t value, const void* extra) {
    std::string third;
    // The tag decides how extra is read: for a graphic it must point to a full placement record,
    // otherwise it is null or points to a u32, printed with & before it, so a pointed value of 42
    // gives &0x2a.
    if (tag == SO_TAG_GRAPHIC) {
        third = traceRecord("placement", static_cast<const uint8_t*>(extra), SHW3_PLACEMENT_SIZE);
    } else if (extra == nullptr) {
        third = "null";
    } else {
        uint32_t pointed;
        // Copied rather than dereferenced, so extra need not be aligned.
        std::memcpy(&pointed, extra, sizeof pointed);
        third = std::string(1, '&').append(n(pointed));
    }
    line_("SOOpenTag " + n(tag) + " " + n(value) + " " + third);
}

void TraceSession::closeTag(uint32_t tag, uint32_t value) { line_("SOCloseTag " + n(tag) + " " + n(value)); }
void TraceSession::applyFormat(uint32_t two, uint32_t zero, uint32_t format) {
    line_("SOApplyFormat " + n(two) + " " + n(zero) + " " + n(format));
}
void TraceSession::emitValue(uint32_t kind, uint32_t zero, const uint8_t* block) {
    line_("SOEmitValue " + n(kind) + " " + n(zero) + " " + traceRecord("block", block, SO_VALUE_BLOCK_SIZE));
}
void TraceSession::placeObject(uint32_t zero, uint32_t dataPos, const uint8_t* placement) {
    line_("SOPlaceObject " + n(zero) + " " + n(dataPos) + " " +
          traceRecord("placement", placement, SHW3_PLACEMENT_SIZE));
}
void TraceSession::selectCharSet(uint32_t selector) { line_("SOSelectCharSet " + n(selector)); }
void TraceSession::emitFixedText(uint32_t item) { line_("SOEmitFixedText " + n(item)); }
void TraceSession::defineNumberFormat(uint32_t flags, uint32_t parameter, uint32_t zero, uint32_t format) {
    line_("SODefineNumberFormat " + n(flags) + " " + n(parameter) + " " + n(zero) + " " + n(format));
}
void TraceSession::declareCharSet(uint32_t selector, uint32_t zero1, uint32_t zero2) {
    line_("SODeclareCharSet " + n(selector) + " " + n(zero1) + " " + n(zero2));
}
void TraceSession::unexpected(int id) { line_("SO#" + n(static_cast<uint32_t>(id))); }

// ---- file operations

void TraceSession::onGetInfo(int file, uint32_t item, int32_t result) {
    line_("~ GetInfo " + fileName(file) + " " + n(item) + " -> " + n(result));
}

void TraceSession::onOpen(uint32_t type, int parent, const std::string& name, int32_t result, int newFile) {
    std::string text = "~ Open " + n(type) + " " + fileName(parent) + " " + quoteName(name) + " -> " + n(result);
    // The new file's number is printed only on success, when the result is 0.
    if (result == 0) text += " " + fileName(newFile);
    line_(text);
}

void TraceSession::onClose(int file) { line_("~ Close " + fileName(file)); }

void TraceSession::onRead(int file, uint32_t size, int32_t result, uint32_t count) {
    // Read, Seek and Tell lines appear only with the io option; GetInfo, Open and Close lines do
    // not depend on it.
    if (options_.io) line_("~ Read " + fileName(file) + " " + n(size) + " -> " + n(result) + " " + n(count));
}
void TraceSession::onSeek(int file, uint32_t origin, uint32_t offset, int32_t result) {
    if (options_.io) line_("~ Seek " + fileName(file) + " " + n(origin) + " " + n(offset) + " -> " + n(result));
}
void TraceSession::onTell(int file, int32_t result, uint32_t position) {
    if (options_.io) line_("~ Tell " + fileName(file) + " -> " + n(result) + " " + n(position));
}

// ---- drivers

std::string traceDocument(const Filter& filter, FileObject& file, const TraceOptions& options) {
    TraceSession session(filter, file, options);
    session.runReadSequence();
    // The text is copied out before the session's destructor runs, so a line made by its release()
    // would not be in the result.
    return session.text();
}

std::string traceDocument(const Filter& filter, std::unique_ptr<FileObject> file, const TraceOptions& options) {
    TraceSession session(filter, std::move(file), options);
    session.runReadSequence();
    return session.text();
}

namespace {

std::string tracePropertySets(TraceSession& session) {
    // All readers share one session, so their lines gather in text_ in the order of the table.
    for (const PropertySetReader& reader : kPropertySetReaders) {
        session.readPropertySet(reader, session.fileObject().openStream(reader.stream));
    }
    return session.text();
}

TraceOptions ioOnly(bool io) {
    TraceOptions options;
    options.io = io;
    return options;
}

}  // namespace

std::string traceProperties(const Filter& filter, FileObject& compoundFile, bool io) {
    TraceSession session(filter, compoundFile, ioOnly(io));
    return tracePropertySets(session);
}

std::string traceProperties(const Filter& filter, std::unique_ptr<FileObject> compoundFile, bool io) {
    TraceSession session(filter, std::move(compoundFile), ioOnly(io));
    return tracePropertySets(session);
}

}  // namespace shw3host
