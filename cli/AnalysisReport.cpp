#include "AnalysisReport.h"

#include "analysis/MatchCurve.h"
#include "analysis/MatchFit.h"
#include "plugin/LearnedSettings.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <PlumoraAssets.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace cli
{
namespace
{
juce::var numbers (const float* values, int n)
{
    juce::Array<juce::var> a;
    a.ensureStorageAllocated (n);
    for (int i = 0; i < n; ++i)
        a.add (std::isfinite (values[i]) ? juce::var ((double) values[i]) : juce::var());
    return a;
}

juce::var numbers (const std::vector<double>& values)
{
    juce::Array<juce::var> a;
    for (double v : values)
        a.add (std::isfinite (v) ? juce::var (v) : juce::var());
    return a;
}

struct CoarseCurves
{
    std::vector<double> gridHz, fitTargetDb, fittedDb;
};

// The fit target and the fitted bands' summed response on the fit's coarse grid.
CoarseCurves coarseCurves (PlumoraProcessor& p)
{
    auto& a = p.analyzer;
    CoarseCurves c;
    c.gridHz = match::logGrid (match::coarseGridRatio);
    c.fitTargetDb = match::computeTargetCurve (a.measuredDb.data(), a.targetDb.data(), a.compensationDb.data(),
                                               a.sampleRate)
                        .fitTarget;

    std::vector<double> phi (c.gridHz.size());
    for (size_t i = 0; i < phi.size(); ++i)
    {
        const double s = std::sin (juce::MathConstants<double>::pi * c.gridHz[i] / a.sampleRate);
        phi[i] = 4.0 * s * s;
    }

    c.fittedDb.assign (c.gridHz.size(), 0.0);
    std::vector<double> one (c.gridHz.size());
    const auto bands = a.copyBands();
    for (int b = 0; b < MatchBandSet::numBands; ++b)
    {
        match::MatchBand band;
        band.freqHz = bands.freqHz[(size_t) b];
        band.gainDb = bands.gainDb[(size_t) b];
        band.q = bands.q[(size_t) b];
        match::peakingResponseDb (band, phi, a.sampleRate, one.data());
        for (size_t i = 0; i < one.size(); ++i)
            c.fittedDb[i] += one[i];
    }
    return c;
}
} // namespace

juce::var learnSummary (PlumoraProcessor& p, const LearnReport& report, bool withSpectra)
{
    auto& a = p.analyzer;
    auto* o = new juce::DynamicObject();
    const int profile = a.profileIndex.load();
    o->setProperty ("profile", plumora::voiceProfileCaptions[(size_t) juce::jlimit (0, 4, profile)]);
    o->setProperty ("sampleRate", a.sampleRate.load());
    o->setProperty ("voicedSeconds", report.voicedSeconds);
    o->setProperty ("secondsOfFileUsed", report.fileSecondsUsed);
    o->setProperty ("learnJobSeconds", report.jobSeconds);
    o->setProperty ("speechLevelDb", (double) a.speechLevelDb.load());
    o->setProperty ("targetSuggestion", (double) learned::targetForSpeechLevel (a.speechLevelDb.load()));
    o->setProperty ("deEsserSuggestion", (double) a.deEsserSuggestion.load());
    o->setProperty ("deNoiserSuggestion", (double) p.deNoiserSuggestion.load());
    o->setProperty ("noiseProfileLearned", p.denoiser.storedValid);

    auto* band = new juce::DynamicObject();
    band->setProperty ("valid", p.learnedBandValid.load());
    band->setProperty ("crossoverHz", (double) p.learnedLowHz.load());
    band->setProperty ("sibilancePeakHz", (double) p.learnedHighHz.load());
    o->setProperty ("sibilanceBand", juce::var (band));

    juce::Array<juce::var> bandList;
    const auto bands = a.copyBands();
    for (int b = 0; b < MatchBandSet::numBands; ++b)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("freqHz", (double) bands.freqHz[(size_t) b]);
        item->setProperty ("gainDb", (double) bands.gainDb[(size_t) b]);
        item->setProperty ("q", (double) bands.q[(size_t) b]);
        bandList.add (juce::var (item));
    }
    o->setProperty ("bands", bandList);

    if (withSpectra)
    {
        auto* spectra = new juce::DynamicObject();
        spectra->setProperty ("binHz", a.sampleRate / MatchAnalyzer::fftSize);
        spectra->setProperty ("measuredDb", numbers (a.measuredDb.data(), MatchAnalyzer::numValues));
        spectra->setProperty ("compensationDb", numbers (a.compensationDb.data(), MatchAnalyzer::numValues));
        spectra->setProperty ("targetDb", numbers (a.targetDb.data(), MatchAnalyzer::numValues));
        const auto coarse = coarseCurves (p);
        spectra->setProperty ("coarseGridHz", numbers (coarse.gridHz));
        spectra->setProperty ("fitTargetDb", numbers (coarse.fitTargetDb));
        spectra->setProperty ("fittedResponseDb", numbers (coarse.fittedDb));
        o->setProperty ("analysis", juce::var (spectra));
    }
    return juce::var (o);
}

juce::String learnSummaryText (const juce::var& s)
{
    juce::String t;
    const auto line = [&t] (const juce::String& name, const juce::String& value)
    { t << "  " << name.paddedRight (' ', 24) << value << "\n"; };

    line ("target profile", s["profile"].toString());
    line ("voice found", juce::String ((double) s["voicedSeconds"], 1) + " s (in the first "
                             + juce::String ((double) s["secondsOfFileUsed"], 1) + " s of the file)");
    line ("speech level", juce::String ((double) s["speechLevelDb"], 1) + " dB (TARGET "
                              + juce::String ((double) s["targetSuggestion"], 1) + ")");
    line ("DeESSER suggestion", juce::String ((double) s["deEsserSuggestion"], 0));
    line ("DeNOISER suggestion", juce::String ((double) s["deNoiserSuggestion"], 0));
    line ("noise profile", (bool) s["noiseProfileLearned"] ? "learned" : "not learned");
    const auto band = s["sibilanceBand"];
    line ("sibilance band", (bool) band["valid"] ? "crossover " + juce::String ((double) band["crossoverHz"], 0)
                                                       + " Hz, peak " + juce::String ((double) band["sibilancePeakHz"], 0)
                                                       + " Hz"
                                                 : juce::String ("not found"));
    line ("learn job", juce::String ((double) s["learnJobSeconds"], 3) + " s");
    t << "  MATCH bands:\n";
    int n = 1;
    for (const auto& b : *s["bands"].getArray())
    {
        char text[128];
        std::snprintf (text, sizeof (text), "    %2d  %8.1f Hz  %+6.2f dB  Q %.3f\n", n++, (double) b["freqHz"],
                       (double) b["gainDb"], (double) b["q"]);
        t << text;
    }
    return t;
}

bool writeAnalysisPlot (PlumoraProcessor& p, const juce::File& png, Error& error)
{
    auto& a = p.analyzer;
    const int width = 1600, height = 1000;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    auto typeface = juce::Typeface::createSystemTypefaceFor (PlumoraAssets::LeagueSpartanMedium_otf,
                                                            (size_t) PlumoraAssets::LeagueSpartanMedium_otfSize);
#if JUCE_MAJOR_VERSION >= 8
    const auto font = [typeface] (float h) { return juce::Font (juce::FontOptions (typeface).withHeight (h)); };
#else
    const auto font = [typeface] (float h) { return juce::Font (typeface).withHeight (h); };
#endif

    g.fillAll (juce::Colour (0xff1e1f22));
    const float left = 90.0f, right = (float) width - 30.0f;
    const auto xOf = [&] (double hz) { return left + (float) (std::log (hz / 20.0) / std::log (1000.0)) * (right - left); };

    struct Panel
    {
        juce::Rectangle<float> area;
        double lo, hi;
        juce::String title, unit;
    };

    // Spectra are aligned on their median level between 100 Hz and 10 kHz, as the fit ignores a constant offset.
    const double binHz = a.sampleRate / MatchAnalyzer::fftSize;
    std::vector<float> measured (a.measuredDb), target (a.targetDb);
    const auto median = [&] (const std::vector<float>& v)
    {
        std::vector<float> in;
        for (int k = 1; k < MatchAnalyzer::numValues; ++k)
            if (k * binHz >= 100.0 && k * binHz <= 10000.0)
                in.push_back (v[(size_t) k]);
        if (in.empty())
            return 0.0f;
        std::nth_element (in.begin(), in.begin() + (long) in.size() / 2, in.end());
        return in[in.size() / 2];
    };
    const float mMed = median (measured), tMed = median (target);
    for (auto& v : measured)
        v -= mMed;
    for (auto& v : target)
        v -= tMed;

    const auto coarse = coarseCurves (p);
    const Panel top { { left, 70.0f, right - left, 430.0f }, -60.0, 40.0, "Long-term spectra (aligned at their median, 100 Hz - 10 kHz)", "dB" };
    const Panel bottom { { left, 580.0f, right - left, 340.0f }, -24.0, 12.0, "MATCH correction", "dB" };

    for (const auto* panel : { &top, &bottom })
    {
        const auto r = panel->area;
        g.setColour (juce::Colour (0xff26282c));
        g.fillRect (r);
        const auto yOf = [&] (double db) { return r.getBottom() - (float) ((db - panel->lo) / (panel->hi - panel->lo)) * r.getHeight(); };

        g.setFont (font (17.0f));
        for (double hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        {
            g.setColour (juce::Colour (0xff3a3d42));
            g.drawVerticalLine ((int) xOf (hz), r.getY(), r.getBottom());
            g.setColour (juce::Colour (0xffb0b4ba));
            const auto label = hz >= 1000.0 ? juce::String (hz / 1000.0) + "k" : juce::String ((int) hz);
            g.drawText (label, juce::Rectangle<float> (xOf (hz) - 30.0f, r.getBottom() + 4.0f, 60.0f, 20.0f), juce::Justification::centred);
        }
        const double step = panel == &top ? 10.0 : 6.0;
        for (double db = panel->lo; db <= panel->hi + 1e-9; db += step)
        {
            g.setColour (db == 0.0 ? juce::Colour (0xff6a6e75) : juce::Colour (0xff3a3d42));
            g.drawHorizontalLine ((int) yOf (db), r.getX(), r.getRight());
            g.setColour (juce::Colour (0xffb0b4ba));
            g.drawText (juce::String ((int) db), juce::Rectangle<float> (r.getX() - 60.0f, yOf (db) - 10.0f, 52.0f, 20.0f), juce::Justification::centredRight);
        }
        g.setColour (juce::Colour (0xffe6e6e6));
        g.setFont (font (22.0f));
        g.drawText (panel->title, juce::Rectangle<float> (r.getX(), r.getY() - 34.0f, r.getWidth(), 28.0f), juce::Justification::centredLeft);
        g.setFont (font (17.0f));
        g.drawText ("frequency (Hz)", juce::Rectangle<float> (r.getX(), r.getBottom() + 22.0f, r.getWidth(), 20.0f), juce::Justification::centred);
        g.drawText ("level (" + panel->unit + ")", juce::Rectangle<float> (6.0f, r.getY() - 30.0f, 90.0f, 20.0f), juce::Justification::centredLeft);
    }

    struct Curve
    {
        const Panel* panel;
        std::vector<double> hz, db;
        juce::Colour colour;
        juce::String name;
        bool dashed;
    };
    std::vector<Curve> curves;
    const auto spectrumCurve = [&] (const std::vector<float>& v, juce::Colour c, const juce::String& name, const Panel* panel, bool dashed)
    {
        Curve curve { panel, {}, {}, c, name, dashed };
        for (int k = 1; k < MatchAnalyzer::numValues; ++k)
            if (k * binHz >= 20.0 && k * binHz <= 20000.0)
            {
                curve.hz.push_back (k * binHz);
                curve.db.push_back (v[(size_t) k]);
            }
        curves.push_back (curve);
    };
    spectrumCurve (measured, juce::Colour (0xff8fb8ff), "measured voice", &top, false);
    spectrumCurve (target, juce::Colour (0xffeca09b), "target (" + juce::String (plumora::voiceProfileCaptions[(size_t) juce::jlimit (0, 4, a.profileIndex.load())]) + ")", &top, false);
    spectrumCurve (a.compensationDb, juce::Colour (0xffc9b36b), "de-esser compensation", &bottom, true);
    curves.push_back ({ &bottom, coarse.gridHz, coarse.fitTargetDb, juce::Colour (0xffeca09b), "fit target", false });
    curves.push_back ({ &bottom, coarse.gridHz, coarse.fittedDb, juce::Colour (0xff7fd6a8), "fitted bands", false });

    int legendIndex[2] = { 0, 0 };
    for (const auto& c : curves)
    {
        const auto r = c.panel->area;
        juce::Path path;
        for (size_t i = 0; i < c.hz.size(); ++i)
        {
            const double db = juce::jlimit (c.panel->lo, c.panel->hi, std::isfinite (c.db[i]) ? c.db[i] : c.panel->lo);
            const juce::Point<float> pt (xOf (c.hz[i]), r.getBottom() - (float) ((db - c.panel->lo) / (c.panel->hi - c.panel->lo)) * r.getHeight());
            if (i == 0)
                path.startNewSubPath (pt);
            else
                path.lineTo (pt);
        }
        g.setColour (c.colour);
        if (c.dashed)
        {
            juce::Path dashedPath;
            const float dashes[] = { 8.0f, 6.0f };
            juce::PathStrokeType (2.0f).createDashedStroke (dashedPath, path, dashes, 2);
            g.fillPath (dashedPath);
        }
        else
        {
            g.strokePath (path, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved));
        }

        // Legend, top right of the panel.
        int& index = legendIndex[c.panel == &top ? 0 : 1];
        const float ly = r.getY() + 12.0f + 24.0f * (float) index++;
        g.fillRect (r.getRight() - 250.0f, ly + 8.0f, 28.0f, 3.0f);
        g.setColour (juce::Colour (0xffe6e6e6));
        g.setFont (font (17.0f));
        g.drawText (c.name, juce::Rectangle<float> (r.getRight() - 214.0f, ly, 210.0f, 20.0f), juce::Justification::centredLeft);
    }

    png.deleteFile();
    juce::FileOutputStream stream (png);
    juce::PNGImageFormat format;
    if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
    {
        error.message = "cannot write " + png.getFullPathName();
        return false;
    }
    return true;
}
} // namespace cli
