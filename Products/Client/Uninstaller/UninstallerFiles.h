// File-system steps of the uninstaller that must stay safe when it runs as
// root on a tree its user can change: nothing here follows a symbolic link.
// A link inside a removed folder is removed itself; what it points to stays.
#ifndef PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERFILES_H
#define PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERFILES_H

#include <sys/types.h>

#include <string>
#include <vector>

// Removes the entry at path: a file or link is unlinked, a folder emptied
// (through descriptors opened without following links) and removed. True
// when nothing is left there; *firstError (optional) gets the first errno
// met on the way (0 when none).
bool UninstallerRemoveTree(const std::string &path, int *firstError);

// The text of a regular file (not through a link), at most limit bytes;
// false when path is anything else or cannot be read whole within the limit.
bool UninstallerReadRegularFile(const std::string &path, size_t limit, std::string *text);

// Whether something (even a dangling link) exists at path.
bool UninstallerExists(const std::string &path);
// A real folder, not a link to one.
bool UninstallerIsFolder(const std::string &path);

// The running processes (zombies left out) whose command name (/proc/<pid>/comm) is exactly name and
// whose real user is uid, in /proc order.
std::vector<pid_t> UninstallerFindProcesses(const char *name, uid_t uid);
// The first of them, or -1.
pid_t getProcessId(const char *name, uid_t uid);

#endif
