/*
 * Picks the audio streams that can be copied whole and turns them into the writer's records plus a
 * reader for their chunk bytes. CopyableAudioStreams yields the indices that PrepareAudioCopy
 * takes; the chunk data stays in the input file until the writer asks for it.
 */
#include "AudioCopy.h"

#include <memory>

#include "AviInputFile.h"

namespace {

constexpr std::size_t kStrhBytes = 56;

}  // namespace

std::vector<int> CopyableAudioStreams(const AviInputInfo& info)
{
    std::vector<int> streams;
    for (const AviStreamInfo& stream : info.streams)
        if (stream.IsAudio() && stream.header.size() >= kStrhBytes && !stream.format.empty())
            streams.push_back(stream.index);
    return streams;
}

bool PrepareAudioCopy(const std::wstring& input, const AviInputInfo& info, const std::vector<int>& streams,
                      std::vector<AviCopiedStream>& copied, AviChunkReader& read, std::wstring& problem)
{
    copied.clear();
    // The chunks were listed when the headers were read; the file is only
    // opened again to read them while the writer needs them.
    auto file = std::make_shared<CAviInputFile>(input);
    if (!file->IsOpen()) {
        problem = L"cannot be read: " + file->OpenError();
        return false;
    }
    for (int index : streams) {
        // An index outside info.streams is skipped without an error, so copied can end up shorter
        // than streams.
        if (index < 0 || static_cast<std::size_t>(index) >= info.streams.size()) continue;
        const AviStreamInfo& stream = info.streams[static_cast<std::size_t>(index)];
        AviCopiedStream copy;
        copy.header.assign(stream.header.begin(), stream.header.end());
        copy.format.assign(stream.format.begin(), stream.format.end());
        copy.chunks.reserve(stream.chunks.size());
        for (const AviDataChunk& chunk : stream.chunks) copy.chunks.push_back({chunk.offset, chunk.size});
        copied.push_back(std::move(copy));
    }
    // The lambda holds its own shared_ptr, so the input stays open after this function returns,
    // until the last copy of read is gone.
    read = [file](std::uint64_t offset, BYTE* pData, std::size_t cbData) {
        return file->ReadAt(offset, pData, cbData);
    };
    return true;
}
