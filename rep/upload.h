// The main menu's "U/L Replies": the caller's reply packet BBSID.REP is
// taken from the local reply directory (local mode), received with the
// caller's transfer protocol, or copied from the BBS's QWK file area, then
// expanded with the caller's decompressor in the work directory and posted.
#ifndef TOLVARN_REP_UPLOAD_H_
#define TOLVARN_REP_UPLOAD_H_

// The three-choice menu before each way of getting the packet (kind 1 local
// copy, 2 protocol transfer, 3 copy from the QWK file area).  True means go
// ahead.
bool UploadMenu(int kind);

// The whole upload; the work directory is emptied at its end whatever
// happened.  The count of posted replies is added to the caller's record.
void UploadReplies();

#endif  // TOLVARN_REP_UPLOAD_H_
