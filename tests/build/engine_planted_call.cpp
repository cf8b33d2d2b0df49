// Compiled only by the build's own tests: a call from the store room up into the volume room,
// declared by hand, so that no include gives it away.
struct TvVolume;
void VolRelease(TvVolume *volume);

void PlantedStoreCall(TvVolume *volume) {
    VolRelease(volume);
}
