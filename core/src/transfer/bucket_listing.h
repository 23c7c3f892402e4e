#pragma once
// What a transfer from a bucket brings, read from the bucket's listing on the worker that reaches it: the
// objects' keys, sizes and modification times, a folder's objects one by one.
#include "transfer/node_files.h"

#include <atomic>

namespace vantoracore::transfer {

// The objects a source key stands for, in key order: the object of that key, or every object under it when it
// names a folder (the listing has entries under "<key>/", or the key ends with "/"). Each status names its
// object's key, size and last modification. Throws FileNotFoundError for a key the bucket has neither as an
// object nor as a folder, and OSError once `cancel` is set between pages.
std::vector<FileStatus> bucket_status(NodeLink& link, const ConnConfPtr& bucket, const QString& key,
                                      const std::atomic<bool>& cancel);

}  // namespace vantoracore::transfer
