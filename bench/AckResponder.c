/* The least a receiver can do: answer every datagram that starts with PANIC with "ACK" on the
 * sender's port 4000. Runs until SIGTERM. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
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
        if (n < 5 || memcmp(buffer, "PANIC", 5) != 0)
            continue;
        peer.sin_port = htons(4000);
        sendto(fd, "ACK", 3, 0, (struct sockaddr*)&peer, sizeof peer);
    }
}
