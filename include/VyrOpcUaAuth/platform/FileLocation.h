#ifndef VYR_PLATFORM_FILELOCATION_H
#define VYR_PLATFORM_FILELOCATION_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"

#include <memory>
#include <string>

namespace Vyr {

// Where a file stands, found once through its path: the directory that holds
// the file, held open, and the file's name in that directory.
//
// Every later step (open, lock, replace, flush the directory) works relative
// to that directory, so nothing that happens to the path afterwards changes
// which directory is used: not a renamed directory, not a symbolic link put
// in place of the file. The name in the directory can still come to refer to
// another file; whoever acts on it compares identities first (NameIdentity).
//
// A symbolic link on the way (at the path's last component, in its
// directories, or in the text of a link met there) is followed only when it
// is owned by root or by the user the process runs as (its effective uid):
// another account that may write the directory could otherwise lead a
// process of root to a file that account may not touch. Each link is opened
// without being followed, and its owner and text are read from that one
// link, so a link swapped in meanwhile is checked too. A refusal is
// FileProblem::LinkOwner, naming the link and its owner.
//
// Copies share the directory descriptor; the last one closes it.
class FileLocation
{
public:
    FileLocation() = default; // no location: IsSet() is false

    // Finds the file at `path`. The kernel resolves the path and follows its
    // symbolic links, so its protections (fs.protected_symlinks) apply; then
    // the links are followed again, each one checked for its owner. When the
    // path ends in a symbolic link, the location is the directory and name of
    // the file that the link leads to; the link itself stays as it is.
    // What stands there must be a regular file. When nothing stands at the
    // path, the location is the path's own directory and last component (a
    // symbolic link that leads nowhere counts as nothing): there a writer may
    // create the file, or, through the link, where FollowLink says; such a
    // link is refused for its owner here already.
    //
    // On true, `location` is set. On false, `location` is unchanged and
    // `problem` tells why: the directory cannot be reached, the path names
    // something other than a regular file, a link's owner is refused
    // (LinkOwner), or what stands at the path kept changing while it was
    // being resolved.
    static bool Resolve(std::string const& path, FileLocation& location, FileProblem& problem);

    // The location a symbolic link at the name leads to: its links, and the
    // links they lead to, are followed from this location's directory to the
    // first name where no link stands, and `target` becomes that directory,
    // held open, and that name (the path stays this location's). Nothing is
    // created, and no file is opened for reading or writing. The kernel looks
    // the name up first, with its protections for links, and a refusal
    // stands; each link is then followed only when its owner allows. A name
    // that is not a link is its own target.
    //
    // On false, `target` is unchanged and `problem` tells why: the kernel
    // refused the link, a link's owner is refused (LinkOwner), a directory on
    // the way cannot be reached (ENOENT when it does not exist), a link's text
    // ends in a slash (EISDIR), or there are too many links (ELOOP).
    bool FollowLink(FileLocation& target, FileProblem& problem) const;

    bool IsSet() const { return directory != nullptr; }

    // A descriptor of the directory (opened with O_PATH: for the *at() calls).
    int Directory() const { return *directory; }
    std::string const& Name() const { return name; }
    // The path as it was given, for messages.
    std::string const& Path() const { return path; }

    // What stands at the name now, without following a symbolic link. False,
    // with errno set, when nothing does or the call fails.
    bool StatName(struct stat& status) const;

    // The identity of what stands at the name now; unknown when nothing does.
    FileIdentity NameIdentity() const;

    // The identity of the directory.
    bool StatDirectory(struct stat& status) const;

private:
    std::shared_ptr<int const> directory;
    std::string name;
    std::string path;
};

} // namespace Vyr

#endif
