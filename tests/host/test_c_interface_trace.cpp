// test_c_interface_trace.cpp: the call trace through the C interface
// (shw3_trace_path, _memory, _io) against shw3view --trace over the same
// file and options, byte for byte with its exit code; the filter's refusal
// with its trace, files that give none, a writer that stops, a source that
// fails, traces on several threads at once, and arguments that are
// refused.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shw3_capi_test_support.h"
#include "shw3_command_test_support.h"
#include "shw3_docbuilder.h"
#include "shw3_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using shw3test::Commands;
using shw3test::Result;
using shw3test::Source;
using shw3test::slurp;
using shw3test::spit;

const shw3_filter* filter() { return shw3test::capiFilter(); }

// What a writer was handed, and how many pieces; it stops after stopAfter
// pieces when that is not negative.
struct Written {
    std::string text;
    int pieces = 0;
    int stopAfter = -1;
};

int collect(void* context, const void* data, size_t size) {
    auto* w = static_cast<Written*>(context);
    if (w->stopAfter >= 0 && w->pieces >= w->stopAfter) return 1;
    w->text.append(static_cast<const char*>(data), size);
    ++w->pieces;
    return 0;
}

struct Traced {
    shw3_status status;
    std::string text;
    std::string message;
};

enum class Via { Path, Memory, Io };

Traced trace(Via via, const std::string& file, const shw3_trace_options& options) {
    Written written;
    shw3_status status = SHW3_E_INTERNAL;
    Source source;
    switch (via) {
        case Via::Path: status = shw3_trace_path(filter(), file.c_str(), &options, collect, &written); break;
        case Via::Memory: {
            const std::string bytes = slurp(file);
            status = shw3_trace_memory(filter(), bytes.data(), bytes.size(), &options, collect, &written);
            break;
        }
        case Via::Io: {
            const std::string bytes = slurp(file);
            source.bytes.assign(bytes.begin(), bytes.end());
            const shw3_io io = source.io();
            status = shw3_trace_io(filter(), &io, &options, collect, &written);
            break;
        }
    }
    return {status, written.text, shw3_error_message()};
}

class CInterfaceTrace : public Commands {};

// Every file, with every set of options, traces as shw3view traces it, from
// a path, from memory and through callbacks alike.
TEST_F(CInterfaceTrace, IsShw3viewsTraceWithItsOptions) {
    const std::string notes = path("notes.shw");
    const Bytes three = shw3builders::PresentationBuilder().notes(3, shw3builders::words("a note")).build();
    spit(notes, std::string(three.begin(), three.end()));
    const std::string junk = path("junk.shw");
    spit(junk, std::string("no presentation at all, only words"));
    const std::string office = SHW3_SOURCE_DIR "/tests/fixtures/office/documentProperties.doc";

    using Set = void (*)(shw3_trace_options&);
    const Set none = [](shw3_trace_options&) {};
    const Set io = [](shw3_trace_options& o) { o.io = 1; };
    const Set answers = [](shw3_trace_options& o) { o.answer_section = 0, o.answer_object = 1; };
    const Set rounds = [](shw3_trace_options& o) { o.max_rounds = 2; };
    const Set fifty = [](shw3_trace_options& o) { o.max_rounds = 50; };
    const Set plain = [](shw3_trace_options& o) { o.type = SHW3_TYPE_PLAIN; };
    const Set compound = [](shw3_trace_options& o) { o.type = SHW3_TYPE_COMPOUND; };
    const Set properties = [](shw3_trace_options& o) { o.properties = 1; };
    const Set propertiesIo = [](shw3_trace_options& o) { o.properties = 1, o.io = 1; };
    const struct {
        std::string file;
        const char* arguments;
        Set set;
    } cases[] = {
        {sample("deck.shw"), "", none},
        {sample("deck.shw"), "--trace-io", io},
        {sample("deck.shw"), "--answer-section 0 --answer-object 1", answers},
        {sample("deck.shw"), "--max-rounds 2", rounds},
        {sample("deck.shw"), "--properties", properties},
        {sample("deck.shw"), "--properties --trace-io", propertiesIo},
        {sample("plain.shw"), "", none},
        {sample("plain.shw"), "--trace-io", io},
        {sample("plain.shw"), "--type 1550", plain},
        {sample("plain.shw"), "--type 1555", compound},
        {sample("plain.shw"), "--properties", properties},
        {sample("graphic.shw"), "--answer-section 0 --answer-object 1", answers},
        {notes, "--trace-io", io},
        // Words read as presentation data go on for every round allowed.
        {junk, "--max-rounds 50", fifty},
        {junk, "--type 1555", compound},
        {office, "", none},
        {office, "--properties --trace-io", propertiesIo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.arguments);
        Result r = run("shw3view", std::string("--trace ") + c.arguments + " " + quoted({c.file}));
        shw3_trace_options options = SHW3_TRACE_OPTIONS_INIT;
        c.set(options);
        for (Via via : {Via::Path, Via::Memory, Via::Io}) {
            const Traced t = trace(via, c.file, options);
            EXPECT_EQ(t.text, r.out) << "via " << static_cast<int>(via);
            EXPECT_EQ(t.status == SHW3_OK ? 0 : 1, r.exit) << t.message << " / " << r.err;
            if (t.status != SHW3_OK) {
                EXPECT_NE(r.err.find(": " + t.message), std::string::npos) << r.err;
            }
        }
    }
}

// The codes of files the filter refuses (their traces written) and of
// files that give no trace.
TEST_F(CInterfaceTrace, RefusedFilesKeepTheirTraceAndUnreadOnesGiveNone) {
    const std::string junk = path("junk.shw");
    spit(junk, std::string("\xd0\xcf\x11\xe0 not really a compound file"));
    const std::string office = SHW3_SOURCE_DIR "/tests/fixtures/office/documentProperties.doc";
    const struct {
        std::string file;
        bool properties;
        shw3_status status;
        bool traced;
    } cases[] = {
        {office, false, SHW3_E_NO_PRESENTATION_STREAM, true},
        {office, true, SHW3_OK, true},
        {sample("plain.shw"), true, SHW3_E_NOT_COMPOUND, false},
        {path("missing.shw"), false, SHW3_E_MISSING, false},
        {dir_.string(), false, SHW3_E_NOT_REGULAR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        shw3_trace_options options = SHW3_TRACE_OPTIONS_INIT;
        options.properties = c.properties;
        const Traced t = trace(Via::Path, c.file, options);
        EXPECT_EQ(t.status, c.status) << t.message;
        EXPECT_EQ(!t.text.empty(), c.traced) << t.text;
    }
}

// A writer that stops is told no more, however long the trace; a source
// that fails a read is not taken for a whole one.
TEST_F(CInterfaceTrace, WriterThatStopsAndSourceThatFails) {
    const Bytes many = shw3builders::PresentationBuilder().notes(2000, shw3builders::words("a note")).build();
    const std::string file = path("many.shw");
    spit(file, std::string(many.begin(), many.end()));
    const shw3_trace_options options = SHW3_TRACE_OPTIONS_INIT;
    for (int stopAfter : {0, 1}) {
        Written written;
        written.stopAfter = stopAfter;
        EXPECT_EQ(shw3_trace_path(filter(), file.c_str(), &options, collect, &written), SHW3_E_WRITE_FAILED);
        EXPECT_EQ(written.pieces, stopAfter);
    }
    Written whole;
    ASSERT_EQ(shw3_trace_path(filter(), file.c_str(), &options, collect, &whole), SHW3_OK);
    EXPECT_GT(whole.pieces, 2) << "a long trace goes out in pieces";

    Source source;
    source.bytes = many;
    source.failReadAfter = 1000;
    const shw3_io io = source.io();
    Written partly;
    EXPECT_EQ(shw3_trace_io(filter(), &io, &options, collect, &partly), SHW3_E_UNREADABLE) << shw3_error_message();
}

// Traces of one file and of others at once, on several threads, each with
// its own writer, are each the trace made alone.
TEST_F(CInterfaceTrace, TracesAtOnceOnManyThreads) {
    const std::string files[] = {sample("deck.shw"), sample("plain.shw"), sample("graphic.shw"), sample("deck.shw")};
    shw3_trace_options options = SHW3_TRACE_OPTIONS_INIT;
    options.io = 1;
    std::vector<std::string> alone;
    for (const std::string& file : files) alone.push_back(trace(Via::Path, file, options).text);
    std::vector<Traced> together(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < together.size(); ++t) {
        threads.emplace_back([&, t] { together[t] = trace(t % 2 ? Via::Memory : Via::Path, files[t % 4], options); });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < together.size(); ++t) {
        EXPECT_EQ(together[t].status, SHW3_OK) << together[t].message;
        EXPECT_EQ(together[t].text, alone[t % 4]) << files[t % 4];
    }
}

TEST_F(CInterfaceTrace, RefusesBadArguments) {
    const std::string deck = sample("deck.shw");
    const shw3_trace_options good = SHW3_TRACE_OPTIONS_INIT;
    Written w;
    shw3_trace_options small = good, answer = good, object = good, type = good;
    small.size = sizeof(shw3_trace_options) - 1;
    answer.answer_section = 2;
    object.answer_object = -1;
    type.type = 7;
    const shw3_trace_options* refused[] = {&small, &answer, &object, &type, nullptr};
    for (const shw3_trace_options* options : refused) {
        EXPECT_EQ(shw3_trace_path(filter(), deck.c_str(), options, collect, &w), SHW3_E_BAD_ARGUMENT);
    }
    EXPECT_EQ(shw3_trace_path(nullptr, deck.c_str(), &good, collect, &w), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_trace_path(filter(), deck.c_str(), &good, nullptr, &w), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_trace_path(filter(), nullptr, &good, collect, &w), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_trace_memory(filter(), nullptr, 5, &good, collect, &w), SHW3_E_BAD_ARGUMENT);
    shw3_io io{};
    EXPECT_EQ(shw3_trace_io(filter(), &io, &good, collect, &w), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_trace_io(filter(), nullptr, &good, collect, &w), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(w.pieces, 0);
    // Nothing in memory traces as an empty plain file does (which goes on
    // for every round allowed).
    shw3_trace_options few = good;
    few.max_rounds = 5;
    Written empty;
    EXPECT_EQ(shw3_trace_memory(filter(), nullptr, 0, &few, collect, &empty), SHW3_OK) << shw3_error_message();
    EXPECT_FALSE(empty.text.empty());
}

}  // namespace
