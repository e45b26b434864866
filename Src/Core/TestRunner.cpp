#include "Core/TestRunner.h"

#include "Base/Log.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace Vask {

namespace {

// Made with the first test and freed with the last one.
std::vector<TestCase*>* g_pTests = nullptr;

}  // namespace

TestCase::TestCase()
{
    if (!g_pTests)
        g_pTests = new std::vector<TestCase*>();
    g_pTests->push_back(this);
}

TestCase::~TestCase()
{
    if (!g_pTests)
        return;
    g_pTests->erase(std::remove(g_pTests->begin(), g_pTests->end(), this), g_pTests->end());
    if (g_pTests->empty()) {
        // Made by the first test's constructor, which may run before this file's globals exist.
        delete g_pTests;
        g_pTests = nullptr;
    }
}

bool RunAllTests(const char* fileName)
{
    FILE* file = fileName ? std::fopen(fileName, "w") : nullptr;
    if (!file) {
        LogMessage("WARNING: Can't create test report <%s>", fileName ? fileName : "");
        return false;
    }
    std::fputs("Tiny test system...\nVersion 0.1...", file);
    std::fputs("\n\n", file);
    int failed = 0;
    for (size_t i = 0; g_pTests && i < g_pTests->size(); ++i) {
        TestCase* test = (*g_pTests)[i];
        if (!test->Run()) {
            ++failed;
            std::fprintf(file, "Error in test: [%s]\n", test->GetName());
        }
    }
    if (failed == 0)
        std::fputs("Testing clear\n", file);
    const bool written = std::fclose(file) == 0;
    return failed == 0 && written;
}

}  // namespace Vask
