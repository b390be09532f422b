/* How soon a receiver that is asked to end lets go of its port. Run it in the receiver's network
 * namespace:
 *
 *   bench-port-free PORT TIMEOUT_MS COMMAND [ARGUMENT...]
 *
 * Starts COMMAND (`vorlen --quit`, `kill -TERM PID`) and from then on tries every 0.5 ms to bind
 * UDP PORT on every address, as the next copy of the receiver would; prints
 * "port_free_us X command_us Y command_status S": the time from the start of COMMAND to the
 * first bind that worked, and to COMMAND's exit (-1 for what did not happen within TIMEOUT_MS).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* Whether the port could be bound now; the socket is closed again at once. */
static int port_free(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int bound = bind(fd, (struct sockaddr*)&address, sizeof address) == 0;
    close(fd);
    return bound;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench-port-free PORT TIMEOUT_MS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const long long timeout = atoll(argv[2]) * 1000;
    if (port_free(port)) {
        fprintf(stderr, "bench-port-free: nothing holds port %d\n", port);
        return 1;
    }
    const long long start = now_us();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        perror("bench-port-free: exec");
        _exit(127);
    }
    long long freed = -1, exited = -1;
    int status = -1;
    while (now_us() - start < timeout && (freed < 0 || exited < 0)) {
        if (freed < 0 && port_free(port))
            freed = now_us() - start;
        int raw = 0;
        if (exited < 0 && waitpid(child, &raw, WNOHANG) == child) {
            exited = now_us() - start;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        usleep(500);
    }
    printf("port_free_us %lld command_us %lld command_status %d\n", freed, exited, status);
    return 0;
}
