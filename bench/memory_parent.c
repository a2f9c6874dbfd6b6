/* bench/memory_parent.c -- the one parent every peak-memory figure is taken
 * from: a static C program that runs PROGRAM with its arguments as its child
 * (descriptors and environment as it has them), waits for it and writes the
 * child's peak resident memory (wait4's ru_maxrss, in KiB) to OUT. The
 * kernel counts the child's image from before its exec in that peak, so
 * every program measured is started from this same small one, never from
 * the benchmark's own large process. Ends with the child's exit code (128 +
 * the signal that ended it); a SIGTERM or SIGINT it gets goes on to the
 * child.
 *
 *   memory_parent OUT PROGRAM [ARGUMENT...] */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t child = -1;

static void handOn(int number) {
    if (child > 0) kill(child, number);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handOn;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    if (child < 0) return 2;
    int status = 0;
    struct rusage usage;
    pid_t ended;
    while ((ended = wait4(child, &status, 0, &usage)) < 0) {
    }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
        char text[32];
        int length = snprintf(text, sizeof text, "%ld\n", usage.ru_maxrss);
        if (write(out, text, (size_t)length) != length) return 2;
        close(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
