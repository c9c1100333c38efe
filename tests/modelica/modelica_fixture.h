// Common ground of the Modelica function tests: a bound instance, a private
// scratch directory and a helper that runs a call under an error trap.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "logger_capture.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

class ModelicaTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vex-modelica-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        resetAfterStatement();
        std::system(("rm -rf '" + directory + "'").c_str());
    }

    std::string path(const std::string &name) const { return directory + "/" + name; }

    std::string writeFile(const std::string &name, const std::string &content) const {
        std::string file = path(name);
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string readFile(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The error text a call raises ("" when it completes).
    template <class Body>
    std::string errorOf(Body body) {
        capturedLines().clear();
        if (runWithErrorTrap(body) == 0) return "";
        return capturedLines().size() >= 2 ? capturedLines()[1].text : "<no message>";
    }

    BoundModelData bound;
    std::string directory;
};
