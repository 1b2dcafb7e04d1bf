// Preloaded into a program under test: counts the heap allocations its main thread makes (the C
// functions, which operator new also ends in), each by who asked for it: the program's own code
// (the first caller outside the C and C++ runtime libraries lies in the executable) or the
// libraries it calls (rcl, the middleware). On SIGUSR1 it writes "allocations OWN LIBRARIES" to
// standard error, so that a test can compare the counts before and after a stretch of work. Other
// threads (the middleware's own) are not counted.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

void * __libc_malloc(size_t);
void * __libc_calloc(size_t, size_t);
void * __libc_realloc(void *, size_t);
void * __libc_memalign(size_t, size_t);

static volatile long own, libraries;
static volatile int inside;
static void * executable;  // the program's load base

static int is_runtime(const char * path)
{
  return path && (strstr(path, "/libc.so") || strstr(path, "/libstdc++.so") || strstr(path, "count_allocations"));
}

static void counted(void)
{
  if (inside || syscall(SYS_gettid) != getpid()) {
    return;
  }
  inside = 1;
  void * frames[16];
  int n = backtrace(frames, 16);
  int mine = 0;
  for (int k = 1; k < n; ++k) {
    Dl_info info;
    if (!dladdr(frames[k], &info) || is_runtime(info.dli_fname)) {
      continue;
    }
    mine = info.dli_fbase == executable;
    break;
  }
  if (mine) {
    ++own;
  } else {
    ++libraries;
  }
  inside = 0;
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

static int put(char * line, int at, long n)
{
  char digits[24];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n && k < 23);
  while (k) {
    line[at++] = digits[--k];
  }
  return at;
}

static void report(int sig)
{
  (void)sig;
  char line[80] = "allocations ";
  int at = (int)strlen(line);
  at = put(line, at, own);
  line[at++] = ' ';
  at = put(line, at, libraries);
  line[at++] = '\n';
  ssize_t written = write(2, line, (size_t)at);
  (void)written;
}

static int first_object(struct dl_phdr_info * info, size_t size, void * data)
{
  (void)size;
  *(void **)data = (void *)info->dlpi_addr;
  return 1;  // the program itself comes first
}

__attribute__((constructor)) static void start(void)
{
  inside = 1;
  void * frames[2];
  backtrace(frames, 2);  // the unwinder loads itself now, not inside a counted call
  dl_iterate_phdr(first_object, &executable);
  inside = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, NULL);
}
