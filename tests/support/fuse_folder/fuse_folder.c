/* A FUSE file system for the tests of a music folder on a mount that stops answering: one
 * directory that holds files in memory, served by a daemon the test can stop (SIGSTOP) and
 * resume. Every request then waits in the kernel until the daemon answers, as it does on a
 * sleeping network share.
 *
 * Some names stop the daemon in the middle of its answer: the request has been read, so whoever
 * asked waits for it in the kernel beyond the reach of any signal, even one that ends its
 * process, until the test resumes the daemon (a share whose server stopped while it served a
 * request).
 *   "held..."          any question about the name; it never becomes a file
 *   "stall-create..."  the first creation of the name
 *   "stall-read..."    the first read of the file that reaches into its second half
 *   "stall-unlink..."  the first removal of the name
 *   "stall-stat..."    the first look at the file's metadata after it was read and closed
 *
 * Like the FAT and exFAT drivers, it has neither hard links nor the rename that refuses to
 * replace a name, and every read and write of a file goes to the daemon (no page cache).
 * Run as: marvolt_test_fuse_folder -f -s MOUNTPOINT */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fuse.h>

struct folder_file {
  char *name; /* without the leading "/" */
  char *data;
  size_t size;
  mode_t mode;
  int read_stalled; /* a "stall-read" file stops the daemon once */
  int read_seen;    /* the file has been read */
  int stat_armed;   /* a "stall-stat" file was read and closed: the next look stops the daemon */
  int stat_stalled;
};

static struct folder_file *files;
static size_t file_count;

/* The "stall-create" and "stall-unlink" names that have stopped the daemon already. */
static char **stalled_names;
static size_t stalled_count;

static int starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* Stops the daemon the first time the operation meets the name, when its prefix asks for it. */
static void stall_once(const char *name, const char *prefix) {
  if (!starts_with(name, prefix)) return;
  size_t length = strlen(prefix) + strlen(name) + 2;
  char *key = malloc(length);
  if (!key) return;
  strcpy(key, prefix);
  strcat(key, ":");
  strcat(key, name);
  for (size_t i = 0; i < stalled_count; ++i)
    if (strcmp(stalled_names[i], key) == 0) {
      free(key);
      return;
    }
  char **grown = realloc(stalled_names, (stalled_count + 1) * sizeof *grown);
  if (!grown) {
    free(key);
    return;
  }
  stalled_names = grown;
  stalled_names[stalled_count++] = key;
  raise(SIGSTOP);
}

/* The file of a path directly in the folder; NULL for any other path. */
static struct folder_file *find_file(const char *path) {
  if (path[0] != '/') return NULL;
  for (size_t i = 0; i < file_count; ++i)
    if (strcmp(files[i].name, path + 1) == 0) return &files[i];
  return NULL;
}

static int is_direct_child(const char *path) { return path[0] == '/' && path[1] != '\0' && !strchr(path + 1, '/'); }

static void drop_file(struct folder_file *f) {
  free(f->name);
  free(f->data);
  *f = files[--file_count];
}

/* Nothing is cached in the kernel: every look at the folder asks the daemon. */
static void *folder_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  return NULL;
}

static int folder_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strncmp(path, "/held", 5) == 0) raise(SIGSTOP);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  struct folder_file *f = find_file(path);
  if (!f) return -ENOENT;
  if (f->stat_armed && !f->stat_stalled) {
    f->stat_stalled = 1;
    raise(SIGSTOP);
    f = find_file(path);
    if (!f) return -ENOENT;
  }
  st->st_mode = S_IFREG | f->mode;
  st->st_nlink = 1;
  st->st_size = (off_t)f->size;
  return 0;
}

static int folder_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                          struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  for (size_t i = 0; i < file_count; ++i) fill(buf, files[i].name, NULL, 0, 0);
  return 0;
}

static int folder_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  (void)fi;
  if (!is_direct_child(path)) return -EACCES;
  stall_once(path + 1, "stall-create");
  if (find_file(path)) return -EEXIST;
  struct folder_file *grown = realloc(files, (file_count + 1) * sizeof *grown);
  if (!grown) return -ENOMEM;
  files = grown;
  struct folder_file *f = &files[file_count];
  memset(f, 0, sizeof *f);
  f->name = strdup(path + 1);
  if (!f->name) return -ENOMEM;
  f->mode = mode & 07777;
  ++file_count;
  return 0;
}

static int folder_open(const char *path, struct fuse_file_info *fi) {
  (void)fi;
  return find_file(path) ? 0 : -ENOENT;
}

static int folder_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)fi;
  struct folder_file *f = find_file(path);
  if (!f) return -ENOENT;
  if (starts_with(f->name, "stall-read") && !f->read_stalled && (size_t)offset + size > f->size / 2) {
    f->read_stalled = 1;
    raise(SIGSTOP);
    f = find_file(path);
    if (!f) return -ENOENT;
  }
  f->read_seen = 1;
  if ((size_t)offset >= f->size) return 0;
  if (size > f->size - (size_t)offset) size = f->size - (size_t)offset;
  memcpy(buf, f->data + offset, size);
  return (int)size;
}

/* Called as each descriptor of the file is closed, before close() returns. */
static int folder_flush(const char *path, struct fuse_file_info *fi) {
  (void)fi;
  struct folder_file *f = find_file(path);
  if (f && starts_with(f->name, "stall-stat") && f->read_seen && !f->stat_stalled) f->stat_armed = 1;
  return 0;
}

/* Gives the file `size` bytes, the new ones zero. */
static int resize_file(struct folder_file *f, size_t size) {
  if (size > f->size) {
    char *grown = realloc(f->data, size);
    if (!grown) return -ENOSPC;
    memset(grown + f->size, 0, size - f->size);
    f->data = grown;
  }
  f->size = size;
  return 0;
}

static int folder_write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)fi;
  struct folder_file *f = find_file(path);
  if (!f) return -ENOENT;
  if ((size_t)offset + size > f->size) {
    const int resized = resize_file(f, (size_t)offset + size);
    if (resized) return resized;
  }
  memcpy(f->data + offset, buf, size);
  return (int)size;
}

static int folder_truncate(const char *path, off_t length, struct fuse_file_info *fi) {
  (void)fi;
  struct folder_file *f = find_file(path);
  return f ? resize_file(f, (size_t)length) : -ENOENT;
}

static int folder_unlink(const char *path) {
  if (!find_file(path)) return -ENOENT;
  stall_once(path + 1, "stall-unlink");
  struct folder_file *f = find_file(path);
  if (!f) return -ENOENT;
  drop_file(f);
  return 0;
}

/* A plain rename replaces the target, as FAT's does; the one that refuses to is not there. */
static int folder_rename(const char *from, const char *to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  if (!is_direct_child(to)) return -EACCES;
  struct folder_file *f = find_file(from);
  if (!f) return -ENOENT;
  char *name = strdup(to + 1);
  if (!name) return -ENOMEM;
  struct folder_file *old = find_file(to);
  if (old == f) {
    free(name);
    return 0;
  }
  free(f->name);
  f->name = name;
  if (old) drop_file(old);
  return 0;
}

static int folder_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  (void)fi;
  struct folder_file *f = find_file(path);
  if (!f) return -ENOENT;
  f->mode = mode & 07777;
  return 0;
}

static const struct fuse_operations folder_operations = {
    .init = folder_init,
    .getattr = folder_getattr,
    .readdir = folder_readdir,
    .create = folder_create,
    .open = folder_open,
    .read = folder_read,
    .write = folder_write,
    .flush = folder_flush,
    .truncate = folder_truncate,
    .unlink = folder_unlink,
    .rename = folder_rename,
    .chmod = folder_chmod,
};

int main(int argc, char *argv[]) { return fuse_main(argc, argv, &folder_operations, NULL); }
