#ifndef VYR_PLATFORM_FILEPROBLEM_H
#define VYR_PLATFORM_FILEPROBLEM_H

#include <string>
#include <sys/types.h>

namespace Vyr {

// Why a file could not be used: a failed system call, something other than a
// regular file at the path, a file that another one replaced while it was in
// use, or a symbolic link on the way that is not followed because of its
// owner. Reason() is the text a diagnostic prints after the path.
class FileProblem
{
public:
    enum class Kind {
        None,       // no problem
        System,     // a system call failed with Error()
        NotRegular, // the path names a directory, FIFO, socket or device
        Replaced,   // the name no longer refers to the file that was in use
        LinkOwner,  // a symbolic link on the way belongs to neither root nor
                    // the user the process runs as
    };

    FileProblem() = default;
    static FileProblem System(int error);
    static FileProblem NotRegular(mode_t type);
    // `nowThere` is the type of what stands at the name now (a regular file
    // means another file), 0 when nothing does.
    static FileProblem Replaced(mode_t nowThere);
    // `link` names the symbolic link for messages; `owner` is its owner.
    static FileProblem LinkOwner(std::string link, uid_t owner);

    Kind GetKind() const { return kind; }
    bool IsMissing() const; // the path names nothing at all (ENOENT)

    // An errno value for the problem: the system's own, EISDIR or EINVAL for
    // a wrong file type, ESTALE for a replaced file, EACCES for a link not
    // followed; 0 for none.
    int Error() const;

    // "Permission denied", "it is a FIFO, not a regular file", "it was
    // replaced by a symbolic link while in use", "the symbolic link 'link' is
    // owned by uid 999 (opcua), neither root nor the user running this; it
    // was not followed", ... Control bytes of the link's name and of the
    // owner's user name are written as \x and two hex digits.
    std::string Reason() const;

private:
    Kind kind = Kind::None;
    int error = 0;
    mode_t type = 0;  // NotRegular: the type found; Replaced: what stands there now
    std::string link; // LinkOwner: the link
    uid_t owner = 0;  // LinkOwner: its owner
};

// "a directory", "a FIFO", "a socket", "a character device", "a block
// device", "a symbolic link", "a regular file", or "an unknown kind of file".
char const* FileTypeName(mode_t type);

} // namespace Vyr

#endif
