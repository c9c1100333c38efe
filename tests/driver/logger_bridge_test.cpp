// The message bridge and the instance logger.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "support/message_sink.h"
#include "support/messages.h"

namespace {

class LoggerBridge : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
    }
};

// Runs one evaluation of the instance whose pass calls body.
void evaluateWith(TestInstance &instance, std::function<void(PassArgs &)> body) {
    scripted().evaluate = std::move(body);
    callModel(instance.get(), DEMAND_OUTPUTS, nullptr, nullptr);
}

TEST_F(LoggerBridge, DoublesHashAndRoutesToTheInstanceInEvaluation) {
    TestInstance a("first");
    evaluateWith(a, [](PassArgs &) { logMessage("a#b"); });
    ASSERT_EQ(hostLog().size(), 1u);
    LogLine r = hostLog()[0];
    EXPECT_EQ(r.message, "a##b");
    EXPECT_EQ(r.instance, "first");
    EXPECT_EQ(r.status, fmi2OK);
    EXPECT_EQ(r.category, "");
}

TEST_F(LoggerBridge, FmiLayerMessagesKeepTheirSingleHash) {
    TestInstance a;
    instanceLog(a.get(), "inst", fmi2OK, "", "fmiGetReal: #r%u# = %g", 7u, 1.5);
    ASSERT_EQ(hostLog().size(), 1u);
    EXPECT_EQ(hostLog()[0].message, "fmiGetReal: #r7# = 1.5");
}

TEST_F(LoggerBridge, FormatCharactersInTextsReachAFormattingHostIntact) {
    TestInstance a("name%s%n");
    evaluateWith(a, [](PassArgs &) {
        logMessage("100% of %s%n done");
        logMessageLevel(MESSAGE_WARNING, "%d%%");
    });
    instanceLog(a.get(), a->instanceName, fmi2OK, "", "%s completed", "x%n");
    std::vector<LogLine> log = hostLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].message, "100% of %s%n done");
    EXPECT_EQ(log[1].message, "%d%%");
    EXPECT_EQ(log[2].message, "x%n completed");
    EXPECT_EQ(log[2].instance, "name%s%n");
}

TEST_F(LoggerBridge, TextOutsideAnEvaluationIsDropped) {
    TestInstance a;
    messageToFmiLogger("nobody listens", 1, MESSAGE_WARNING);
    messageToFmiLogger("nor here", 0, MESSAGE_LOG);
    EXPECT_TRUE(hostLog().empty());
    // A later message of the instance carries no trace of them either.
    instanceLog(a.get(), "inst", fmi2OK, "", "%s", "next");
    ASSERT_EQ(hostLog().size(), 1u);
    EXPECT_EQ(hostLog()[0].message, "next");
}

TEST_F(LoggerBridge, LoggingOffDropsLogLinesButNotWarnings) {
    TestInstance a("quiet", 0);
    evaluateWith(a, [](PassArgs &) {
        logMessage("log line");
        appendLogText("deferred");
        logMessageLevel(MESSAGE_WARNING, "warning line");
    });
    std::vector<LogLine> log = hostLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "warning line");
    EXPECT_EQ(log[0].status, fmi2Warning);
}

TEST_F(LoggerBridge, ErrorLevelMapsToFmiError) {
    TestInstance a;
    evaluateWith(a, [](PassArgs &) { messageToFmiLogger("bad", 1, 7); });
    ASSERT_EQ(hostLog().size(), 1u);
    EXPECT_EQ(hostLog()[0].status, fmi2Error);
}

TEST_F(LoggerBridge, DeferredTextGoesOutInFrontOfTheNextMessage) {
    TestInstance a;
    evaluateWith(a, [](PassArgs &) {
        appendLogText("first ");
        appendLogText("second ");
        logMessage("line");
    });
    ASSERT_EQ(hostLog().size(), 1u);
    EXPECT_EQ(hostLog()[0].message, "first second line");
    instanceLog(a.get(), "inst", fmi2OK, "", "%s", "after");
    EXPECT_EQ(hostLog()[1].message, "after");
}

// The pending text holds 254 characters. A deferred text that does not fit
// in what is left empties it, the earlier texts included; a later text that
// fits starts it again.
TEST_F(LoggerBridge, OverflowingDeferredTextDiscardsThePendingText) {
    struct Case {
        std::vector<std::string> deferred;
        std::string emitted;
    };
    const std::string a200(200, 'a');
    const Case cases[] = {
        {{a200, std::string(100, 'b')}, "|end"},
        {{a200, std::string(100, 'b'), "more"}, "more|end"},
        {{a200, std::string(54, 'b')}, a200 + std::string(54, 'b') + "|end"},
        {{a200, std::string(55, 'b')}, "|end"},
        {{std::string(255, 'c')}, "|end"},
    };
    for (const Case &k : cases) {
        TestInstance a;
        clearHostLog();
        evaluateWith(a, [&](PassArgs &) {
            for (const std::string &text : k.deferred) appendLogText(text.c_str());
        });
        instanceLog(a.get(), "inst", fmi2OK, "", "%s", "|end");
        ASSERT_EQ(hostLog().size(), 1u);
        EXPECT_EQ(hostLog()[0].message, k.emitted) << k.deferred.size() << " texts, the last of "
                                                   << k.deferred.back().size();
    }
}

TEST_F(LoggerBridge, LongTextsAreCut) {
    TestInstance a;
    const std::string hashes(3000, '#');
    evaluateWith(a, [&](PassArgs &) { logMessage(hashes.c_str()); });
    ASSERT_EQ(hostLog().size(), 1u);
    // The bridge keeps 4095 characters of doubled '#' without splitting a
    // pair (4094); the emitted message is cut at 1022 characters.
    EXPECT_EQ(hostLog()[0].message, std::string(1022, '#'));

    clearHostLog();
    const std::string percent(1500, '%');
    instanceLog(a.get(), "inst", fmi2Warning, "", "%s", percent.c_str());
    EXPECT_EQ(hostLog()[0].message, std::string(1022, '%'));
}

// Within one evaluation the model's warnings and errors are collected and
// each whole message (a report's heading and its text) emitted once, after
// the evaluation, in the order of first occurrence: the count follows the
// message's last line. Reports that share a heading but not their text are
// different messages, each emitted whole.
TEST_F(LoggerBridge, RepeatedReportsAreFoldedAsWholeMessages) {
    const std::string heading = "Warning: The following was detected at time: 0";
    struct Case {
        const char *name;
        std::vector<const char *> reported;
        std::vector<std::string> emitted;
    };
    const Case cases[] = {
        {"different texts under one heading",
         {"first", "second", "third", "fourth"},
         {heading, "first", heading, "second", heading, "third", heading, "fourth"}},
        {"one report three times", {"same", "same", "same"}, {heading, "same (reported 3 times)"}},
        {"two reports interleaved",
         {"a", "b", "a", "a", "b"},
         {heading, "a (reported 3 times)", heading, "b (reported 2 times)"}},
        {"a text that ends a line", {"line\n", "line\n"}, {heading, "line\n(reported 2 times)"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestInstance a("inst", 0);
        clearHostLog();
        evaluateWith(a, [&](PassArgs &) {
            for (const char *text : k.reported) reportMessage(text, MESSAGE_WARNING);
        });
        std::vector<std::string> emitted;
        for (const LogLine &line : hostLog()) {
            EXPECT_EQ(line.status, fmi2Warning) << line.message;
            emitted.push_back(line.message);
        }
        EXPECT_EQ(emitted, k.emitted);
    }
}

// A message too long to collect (here from its fifth line of 1000
// characters) goes out as it comes, every line in order, after what was
// collected before it and before the model's log lines that follow it;
// what of it had been collected is no repeat of an earlier message with the
// same lines.
TEST_F(LoggerBridge, MessageTooLongToCollectIsEmittedWhole) {
    TestInstance a("inst", 1);
    const std::string part(1000, 'x');
    auto send = [&](int parts) {
        messageToFmiLogger("heading", SINK_MESSAGE, MESSAGE_ERROR);
        for (int line = 0; line < parts; ++line) messageToFmiLogger(part.c_str(), SINK_MESSAGE_LINE, MESSAGE_ERROR);
    };
    evaluateWith(a, [&](PassArgs &) {
        messageToFmiLogger("before", SINK_MESSAGE, MESSAGE_ERROR);
        send(4);
        send(7);
        logMessage("narration");
    });
    std::vector<std::string> expected = {"before", "heading"};
    expected.insert(expected.end(), 4, part);
    expected.push_back("heading");
    expected.insert(expected.end(), 7, part);
    expected.push_back("narration");
    std::vector<std::string> emitted;
    for (const LogLine &line : hostLog()) emitted.push_back(line.message);
    EXPECT_EQ(emitted, expected);
}

TEST_F(LoggerBridge, EachThreadRoutesTextsToItsOwnInstance) {
    TestInstance a("A"), b("B");
    scripted().evaluate = [](PassArgs &args) {
        // The instance's own name travels in its first state.
        char text[32];
        std::snprintf(text, sizeof text, "from %c", (char)args.X[0]);
        for (int k = 0; k < 50; ++k) {
            logMessage(text);
            std::this_thread::yield();
        }
    };
    a->X[0] = 'A';
    b->X[0] = 'B';
    auto run = [](TestInstance *instance) {
        for (int k = 0; k < 20; ++k) callModel(instance->get(), DEMAND_OUTPUTS, nullptr, nullptr);
    };
    std::thread ta(run, &a), tb(run, &b);
    ta.join();
    tb.join();
    std::vector<LogLine> log = hostLog();
    EXPECT_EQ(log.size(), 2000u);
    for (const LogLine &r : log) EXPECT_EQ(r.message, "from " + r.instance) << r.instance;
}

}  // namespace
