#pragma once

// The paste of another program's clipboard offer, from the side of the program that pastes: the
// test program or the road driver starts itself again to own the clipboard (ClipboardOffer.cpp).

#include <cstddef>
#include <cstring>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Owns the clipboard with the file's bytes until ended; what the started program's main runs
// when asked "--offer-clipboard path piece pauseMs endless|once".
int OfferClipboard(const char* path, std::size_t piece, int pauseMs, bool endless);

// Another program that offers a file's bytes on the clipboard, pieces of at most piece bytes each
// after a pause, for as long as it lives: this program (self, the name it is started under)
// started again with "--offer-clipboard". An endless one never ends its offer.
class ClipboardOfferer
{
public:
    ClipboardOfferer(const char* self, const std::string& path, std::size_t piece, int pauseMs, bool endless = false)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string words[] = {self, "--offer-clipboard", path, std::to_string(piece), std::to_string(pauseMs),
                               endless ? "endless" : "once"};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                        words[4].data(), words[5].data(), nullptr};
        if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // It says so once it owns the clipboard.
        char said[16] = {};
        offered = pid > 0 && read(out[0], said, sizeof said - 1) > 0 && std::strncmp(said, "offered", 7) == 0;
        close(out[0]);
    }
    ~ClipboardOfferer()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    ClipboardOfferer(const ClipboardOfferer&) = delete;
    ClipboardOfferer& operator=(const ClipboardOfferer&) = delete;
    bool offered = false;

private:
    pid_t pid = 0;
};
