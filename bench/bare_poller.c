/* The least a poller of the controller does, as the host's line is measured
 * against it: the reads of a round sent one after another on a serial port,
 * each a write, a poll and a read until the reply is whole, its CRC checked;
 * no library, no event loop, no device behind it.
 *
 *     bare-poller [--silence] PORT ROUNDS ADDRESS:COUNT...
 *
 * With --silence it sleeps the 3.5 characters of 9600 baud before each
 * request, as a poller keeping the line's timing must.
 *
 * Exits 0 when every reply came whole and right, 1 otherwise. */
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0xffff;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

/* One read of `count` registers at `address` from slave 1; 0 when answered. */
static int exchange(int fd, int address, int count) {
  uint8_t q[8] = {1, 3, (uint8_t)(address >> 8), (uint8_t)address, 0, (uint8_t)count, 0, 0};
  const uint16_t crc = crc16(q, 6);
  q[6] = (uint8_t)(crc & 0xff);
  q[7] = (uint8_t)(crc >> 8);
  if (write(fd, q, sizeof q) != (ssize_t)sizeof q) return 1;
  uint8_t r[256];
  const size_t want = 5 + 2 * (size_t)count;
  size_t have = 0;
  while (have < want) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return 1;
    const ssize_t n = read(fd, r + have, sizeof r - have);
    if (n <= 0) return 1;
    have += (size_t)n;
  }
  return r[0] != 1 || r[1] != 3 || r[2] != 2 * count ||
         crc16(r, want - 2) != (uint16_t)(r[want - 2] | r[want - 1] << 8);
}

int main(int argc, char** argv) {
  const int silence = argc > 1 && strcmp(argv[1], "--silence") == 0;
  argc -= silence;
  argv += silence;
  if (argc < 4) {
    fprintf(stderr, "usage: bare-poller [--silence] PORT ROUNDS ADDRESS:COUNT...\n");
    return 2;
  }
  /* 3.5 characters of 10 bits at 9600 baud. */
  const struct timespec gap = {0, 3645833};
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  struct termios t;
  if (fd < 0 || tcgetattr(fd, &t) != 0) return 1;
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return 1;
  const long rounds = strtol(argv[2], NULL, 10);
  for (long round = 0; round < rounds; ++round) {
    for (int i = 3; i < argc; ++i) {
      int address = 0, count = 0;
      if (silence) clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, NULL);
      if (sscanf(argv[i], "%d:%d", &address, &count) != 2 || exchange(fd, address, count)) {
        fprintf(stderr, "bare-poller: read %s failed\n", argv[i]);
        return 1;
      }
    }
  }
  return 0;
}
