#include "core/UImages.h"
#include "core/UPackage.h"

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A working folder with one 3000 x 2000 photograph-like JPEG (a noisy
// gradient, so the encoder has real work to do) and an empty book folder.
class TImageBenchFolder {
public:
    TImageBenchFolder() {
        qm::EnsureImageLibrary();
        std::random_device rd;
        Root = fs::temp_directory_path() / ("qmbench_images_" + std::to_string(rd()));
        fs::create_directories(Root / "source");
        fs::create_directories(Root / "OEBPS");
        const vips::VImage xyz = vips::VImage::xyz(3000, 2000);
        const vips::VImage noise = vips::VImage::gaussnoise(3000, 2000);
        const vips::VImage picture =
            vips::VImage::bandjoin(
                {xyz[0] / 12.0 + noise / 4.0, xyz[1] / 8.0, (xyz[0] + xyz[1]) / 20.0 + noise / 8.0})
                .cast(VIPS_FORMAT_UCHAR);
        picture.jpegsave(Picture().c_str(), vips::VImage::option()->set("Q", 90));
    }
    ~TImageBenchFolder() {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    TImageBenchFolder(const TImageBenchFolder&) = delete;
    TImageBenchFolder& operator=(const TImageBenchFolder&) = delete;

    std::string Picture() const { return (Root / "source" / "photo.jpg").string(); }
    std::string BookPicture() const { return (Root / "OEBPS" / "photo.jpg").string(); }
    qm::TwoDirs Dirs() const { return {(Root / "source").string(), (Root / "OEBPS").string()}; }

private:
    fs::path Root;
};

// Arg 0: the high-quality scaling of the first attempt; 1: the plain one.
void BM_ResizeJpegToLimits(benchmark::State& state) {
    const TImageBenchFolder folder;
    const bool plain = state.range(0) != 0;
    const qm::TImageOptions options;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove(folder.BookPicture(), ec); // else the saved picture is reused
        qm::TPackage package(folder.Dirs().ToDir + "/");
        state.ResumeTiming();
        const qm::TResizedImage result = qm::ResizeImageFile(
            folder.Picture(), qm::TImageFormat::Jpeg, folder.Dirs(), options, package, plain);
        if (result.FileName.empty())
            state.SkipWithError("the picture was not resized");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(plain ? "plain" : "lanczos3");
}
BENCHMARK(BM_ResizeJpegToLimits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
