#pragma once

class QIODevice;

// What is sent in place of a file that cannot be opened when its turn comes
// (gone or unreadable since the folder was listed): a few fixed bytes under
// the file's name, so that the service finds an object in the file's place
// and the rest of the upload goes on instead of failing over one file.
//
// An open, read-only device holding those bytes, owned by the caller; null
// when even that cannot be opened. Threads: any.
QIODevice* openUnreadableFilePlaceholder();
