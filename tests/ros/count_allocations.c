// Preloaded into a program under test: counts the heap allocations its main thread makes (the C
// functions, which operator new also ends in), and writes "allocations N" to standard error on
// SIGUSR1, so that a test can compare the counts before and after a stretch of work. Other
// threads (the middleware's own) are not counted.
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

void * __libc_malloc(size_t);
void * __libc_calloc(size_t, size_t);
void * __libc_realloc(void *, size_t);
void * __libc_memalign(size_t, size_t);

static volatile long count;

static void counted(void)
{
  if (syscall(SYS_gettid) == getpid()) {
    ++count;
  }
}

void * malloc(size_t n) {counted(); return __libc_malloc(n);}
void * calloc(size_t n, size_t size) {counted(); return __libc_calloc(n, size);}
void * realloc(void * p, size_t n) {counted(); return __libc_realloc(p, n);}
void * memalign(size_t a, size_t n) {counted(); return __libc_memalign(a, n);}
void * aligned_alloc(size_t a, size_t n) {counted(); return __libc_memalign(a, n);}
int posix_memalign(void ** p, size_t a, size_t n)
{
  counted();
  *p = __libc_memalign(a, n);
  return *p ? 0 : 12;
}

static void report(int sig)
{
  (void)sig;
  char line[48];
  long n = count;
  // By hand: snprintf is not safe in a signal handler.
  char digits[24];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n && k < 23);
  int at = 0;
  const char * head = "allocations ";
  while (*head) {
    line[at++] = *head++;
  }
  while (k) {
    line[at++] = digits[--k];
  }
  line[at++] = '\n';
  ssize_t written = write(2, line, (size_t)at);
  (void)written;
}

__attribute__((constructor)) static void start(void)
{
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, NULL);
}
