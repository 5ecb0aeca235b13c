#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

// Collects what is written to std::cerr while it lives.
class StderrCapture
{
public:
    StderrCapture() : m_previous(std::cerr.rdbuf(m_buffer.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(m_previous); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_previous;
};

// Collects what the process writes to its standard error descriptor while it lives, C libraries
// included (GTK's criticals are written there, not through std::cerr).
class StderrDescriptorCapture
{
public:
    StderrDescriptorCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = dup(STDERR_FILENO);
        if (m_file && m_saved >= 0)
            dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrDescriptorCapture() { Stop(); }
    StderrDescriptorCapture(const StderrDescriptorCapture&) = delete;
    StderrDescriptorCapture& operator=(const StderrDescriptorCapture&) = delete;

    // Gives the descriptor back and returns what was written meanwhile.
    std::string Stop()
    {
        if (m_saved >= 0)
        {
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
            if (m_file)
            {
                std::rewind(m_file);
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
                    m_text.append(buffer, n);
                std::fclose(m_file);
                m_file = nullptr;
            }
        }
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};
