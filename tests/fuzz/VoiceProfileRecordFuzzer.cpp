// libFuzzer target: the voice-profile record parser and what its consumers do
// with an accepted record (sibilance ratio and band search over the stored spectra).
#include "analysis/SibilanceProfile.h"
#include "analysis/VoiceProfileRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    VoiceProfileRecord r;
    size_t used = 0;
    if (! voice::parseRecord (data, size, r, &used))
        return 0;

    if (used > size || r.spectrumDb.size() != (size_t) VoiceProfileRecord::spectrumValues
        || r.sibilantMean.size() > (size_t) VoiceProfileRecord::maxListLength
        || r.voicedMean.size() > (size_t) VoiceProfileRecord::maxListLength)
        std::abort();

    SibilanceProfile s;
    s.sampleRate = r.sibilanceRate;
    s.fftSize = r.sibilanceFftSize;
    s.numBins = r.sibilanceBins;
    s.sibilantMean = r.sibilantMean;
    s.voicedMean = r.voicedMean;
    (void) s.sibilanceRatioDb (r.bandLowHz, r.bandHighHz);
    float low = 0, high = 0, peak = 0;
    (void) s.searchBand (low, high, peak);
    return 0;
}
