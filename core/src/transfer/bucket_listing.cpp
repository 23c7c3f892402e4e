/*
 * Turns a source key into the objects to bring, by walking the bucket one folder level at a time.
 * bucket_status() queues the folders a level lists and collects its objects, while list_level()
 * joins the pages of one level. A key with nothing under it is then looked up in the level above,
 * where an object is listed by its own key.
 */
#include "transfer/bucket_listing.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/errors.h"
#include "vantoracore/storage_meta.h"

#include <QSet>
#include <algorithm>
#include <deque>

namespace vantoracore::transfer {

namespace {

// One folder level of the bucket ("" is its root), every page of it.
std::vector<ObjectStorageMeta> list_level(NodeLink& link, const ConnConfPtr& bucket, const QString& prefix,
                                          const std::atomic<bool>& cancel) {
    GetObjectStorageMetaRequest request;
    request.conn_conf = bucket;
    request.prefix = prefix;
    std::vector<ObjectStorageMeta> out;
    QSet<QString> tokens;
    for (;;) {
        // A page already asked for is waited for; a cancel is seen before the next one.
        if (cancel) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
        const std::optional<GetObjectStorageMetaResponse> page = GetObjectStorageMetaResponse::from_response(link.send(request));
        if (!page) throw CoreError(ErrorKind::Protocol, QStringLiteral("The bucket listing came back in an unknown form"));
        for (const ObjectStorageMeta& m : page->meta_list) out.push_back(m);
        if (!page->next_token || page->next_token->isEmpty()) break;
        // A token seen before would list the same pages for ever.
        if (tokens.contains(*page->next_token))
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The bucket listing of %1 repeats itself").arg(prefix));
        // All tokens are kept, not just the last, so a cycle such as A, B, A is caught too.
        tokens.insert(*page->next_token);
        request.starting_token = page->next_token;
    }
    return out;
}

// An object without a valid date gets the time 0.
FileStatus status_of(const ObjectStorageMeta& m) {
    return {m.key, m.size, m.last_modified.isValid() ? m.last_modified.toSecsSinceEpoch() : 0};
}

}  // namespace

std::vector<FileStatus> bucket_status(NodeLink& link, const ConnConfPtr& bucket, const QString& key,
                                      const std::atomic<bool>& cancel) {
    QString k = key;
    while (k.startsWith(QLatin1Char('/'))) k.remove(0, 1);
    // Noted before the slashes go: "/logs/day/" becomes "logs/day" but still counts as a folder,
    // so an empty listing returns no objects and skips the lookup of a single object.
    const bool folder_named = k.endsWith(QLatin1Char('/'));
    while (k.endsWith(QLatin1Char('/'))) k.chop(1);

    std::vector<FileStatus> out;
    std::deque<QString> folders{k};
    bool first = true;
    while (!folders.empty()) {
        const QString prefix = folders.front();
        folders.pop_front();
        const std::vector<ObjectStorageMeta> level = list_level(link, bucket, prefix, cancel);
        if (first && level.empty() && !folder_named && !k.isEmpty()) break;  // no folder: an object, or nothing
        first = false;
        for (const ObjectStorageMeta& m : level) {
            if (m.is_folder)
                folders.push_back(m.key);
            else
                out.push_back(status_of(m));
        }
    }
    if (!first) {
        // Folders are visited level by level, so "a/z/1" is collected after "b"; the sort puts it
        // first.
        std::sort(out.begin(), out.end(), [](const FileStatus& a, const FileStatus& b) { return a.file_path < b.file_path; });
        return out;
    }
    // The object itself, as the folder holding it lists it; an empty folder (its marker only) brings nothing.
    const qsizetype slash = k.lastIndexOf(QLatin1Char('/'));
    for (const ObjectStorageMeta& m : list_level(link, bucket, slash < 0 ? QString() : k.left(slash), cancel)) {
        if (m.key != k) continue;
        if (m.is_folder) return {};
        return {status_of(m)};
    }
    throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("No such object in the bucket: ") + k);
}

}  // namespace vantoracore::transfer
