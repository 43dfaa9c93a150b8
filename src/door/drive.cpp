#include "door/drive.h"

#include "door/door.h"

// The sysop shell arrives with the sysop console.
std::string GetCurrentDir(Door& door) { return door.Pc.dos.CurrentDirectory(); }
void RestoreDir(Door& door, const std::string& path) { door.Pc.dos.ChangeDirectory(path); }
void DosShell(Door& door, KeyFetch from) { (void)door; (void)from; }
