#pragma once
#include <QApplication>

#include <memory>

namespace vantora::client {

// The QApplication is created on first need: "--help" and a usage error then work without
// a display, and nothing of Qt is paid for before the command line was accepted.
class QtRuntime {
  public:
    QtRuntime(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    QApplication& ensure();

  private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace vantora::client
