// Shared helpers of the table tests.
#pragma once

#include <functional>
#include <string>

#include "logger_capture.h"

// Runs body under an error trap with a bound ModelData; the text of the
// raised error, or "<none>" when body completed.
std::string raisedBy(const std::function<void()> &body);

// A fresh folder for the files one test writes; removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string write(const std::string &name, const std::string &text) const;

private:
    std::string dir_;
};
