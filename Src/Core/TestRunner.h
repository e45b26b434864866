#pragma once
// A minimal in-program test runner: every TestCase object registers itself
// in a process-wide list as it is constructed; RunAllTests runs them in that
// order and writes a result file.
namespace Vask {

class TestCase {
public:
    TestCase();
    virtual ~TestCase();
    TestCase(const TestCase&) = delete;
    TestCase& operator=(const TestCase&) = delete;

    // True when the test passed.
    virtual bool Run() = 0;
    virtual const char* GetName() = 0;
};

// Runs every registered test and writes the report to the plain file
// fileName ("Testing clear" when nothing failed). True when every test
// passed; false also when the file cannot be written.
bool RunAllTests(const char* fileName);

}  // namespace Vask
