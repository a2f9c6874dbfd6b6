/* bench/door_calls.c -- a floor of the door's start-up: a static C program
 * that makes the system calls the door makes before its first byte on the
 * line, and nothing else. Its program's path; the terminating signals'
 * handlers and their wake-up pipe; the standard streams asked whether they
 * are terminals; the drop file read; each of the three files the door
 * looks for and a new board lacks (VEXOGRAM.PKG, NOTOP.CTL, NOADD.CTL)
 * asked for as named and then in any case, by a scan of the directory; the
 * line's descriptor looked at; the wall and the statistics read whole; a
 * first screen of the same size written to the local screen and to the
 * line. What the door does beside these -- the virtual PC, the drawing --
 * is what its start-up costs above this floor.
 *
 *   door_calls NODE DOOR-DIRECTORY SCREEN-BYTES */
#define _GNU_SOURCE   /* pipe2, as the door makes its wake-up pipe */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int wake[2];
static char buffer[16384];
static char screen[1 << 16];

static void onSignal(int number) {
    char byte = (char)number;
    (void)!write(wake[1], &byte, 1);
}

static void readWhole(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0 || stat(path, &info) != 0) return;
    int file = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return;
    if (fstat(file, &info) == 0)
        while (read(file, buffer, sizeof buffer) > 0) {
        }
    close(file);
}

/* A name that is not there: asked for as written, then looked for in any
 * case in its directory. */
static void lookFor(const char* directory, const char* name) {
    char path[4096];
    struct stat info;
    snprintf(path, sizeof path, "%s/%s", directory, name);
    if (lstat(path, &info) == 0) return;
    DIR* scan = opendir(directory);
    if (scan == NULL) return;
    for (struct dirent* entry = readdir(scan); entry != NULL; entry = readdir(scan))
        if (strcasecmp(entry->d_name, name) == 0) break;
    closedir(scan);
    (void)stat(path, &info);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    char self[4096];
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 2;
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return 2;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGHUP, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct termios modes;
    (void)tcgetattr(STDOUT_FILENO, &modes);
    (void)tcgetattr(STDIN_FILENO, &modes);

    const char* home = getenv("TALVENOR");
    char path[4096];
    snprintf(path, sizeof path, "%s/NODE%s/DOOR.SYS", home != NULL ? home : ".", argv[1]);
    readWhole(path);
    const char* directory = argv[2];
    lookFor(directory, "VEXOGRAM.PKG");

    struct stat info;
    if (fcntl(3, F_GETFD) < 0 || fstat(3, &info) != 0) return 1;
    (void)tcgetattr(3, &modes);

    lookFor(directory, "NOTOP.CTL");
    lookFor(directory, "NOADD.CTL");
    snprintf(path, sizeof path, "%s/VEXOGRAM.DAT", directory);
    readWhole(path);
    snprintf(path, sizeof path, "%s/VEXOGRAM.STS", directory);
    readWhole(path);

    size_t size = (size_t)strtoul(argv[3], NULL, 10);
    if (size == 0 || size > sizeof screen) size = sizeof screen;
    memset(screen, '.', size);
    (void)!write(STDOUT_FILENO, screen, size);
    return send(3, screen, size, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)size ? 0 : 1;
}
