#pragma once

// The colour-identification dialog's settings for the automatic colour identification. The
// quantisation reads the first three fields; the dialog alone reads the last.
struct KMeansSettings
{
    int classesToFind = 10;          // number of colours, or the largest number tried when optimising
    int attempts = 3;                // independent k-means runs, the best one kept
    bool autoOptimise = true;        // let the quantisation choose the number of colours itself
    bool closeSmallObjects = true;   // clean objects below 10 pixels right after quantisation
};
