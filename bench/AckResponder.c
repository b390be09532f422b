/* The least a receiver can do: answer every datagram that starts with PANIC (an alarm) or ALIVE
 * (a button's heartbeat) with "ACK" on the sender's port 4000. Runs until SIGTERM.
 *
 *   bench-ack-responder           answers at once
 *   bench-ack-responder FILE      appends a record of the datagram to FILE (created afresh) and
 *                                 syncs it with fdatasync before each ACK: the least a receiver
 *                                 does whose ACK promises that the alarm is on the disk */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* A record as a journal keeps one: its length, the time of receipt in ms, the datagram. */
static int append_record(int file, const char* datagram, ssize_t length)
{
    char record[16 + 8192];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t size = (uint64_t)length;
    const int64_t ms = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    memcpy(record, &size, 8);
    memcpy(record + 8, &ms, 8);
    memcpy(record + 16, datagram, (size_t)length);
    const size_t total = 16 + (size_t)length;
    return write(file, record, total) == (ssize_t)total && fdatasync(file) == 0;
}

int main(int argc, char** argv)
{
    int file = -1;
    if (argc > 1) {
        file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (file < 0) {
            perror("bench-ack-responder: open");
            return 1;
        }
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(4000);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
        perror("bench-ack-responder: bind");
        return 1;
    }
    static char buffer[8192];
    for (;;) {
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr*)&peer, &length);
        if (n < 5 || (memcmp(buffer, "PANIC", 5) != 0 && memcmp(buffer, "ALIVE", 5) != 0))
            continue;
        /* Nothing is promised that is not on the disk. */
        if (file >= 0 && !append_record(file, buffer, n))
            continue;
        peer.sin_port = htons(4000);
        sendto(fd, "ACK", 3, 0, (struct sockaddr*)&peer, sizeof peer);
    }
}
