/*
 * Times qm::ResizeImageFile on two generated pictures, a large noisy JPEG and a smaller
 * flat-coloured PNG. A folder object writes both sources once per benchmark run and deletes them
 * at its end. Inside the loop the clock is stopped while the previous result is removed and a new
 * package is built, so the timed part is the resize alone. An empty file name in the result marks
 * the run as failed.
 */
#include "core/UImages.h"
#include "core/UPackage.h"
#include "tests/VipsStart.h"

#include <benchmark/benchmark.h>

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
        qmtest::StartVips();
        std::random_device rd;
        Root = fs::temp_directory_path() / ("qmbench_images_" + std::to_string(rd()));
        fs::create_directories(Root / "source");
        fs::create_directories(Root / "OEBPS");
        const vips::VImage xyz = vips::VImage::xyz(3000, 2000);
        const vips::VImage noise = vips::VImage::gaussnoise(3000, 2000);
        // At x = 2400 and y = 800 the bands are about 200 + 32, 100 and 160 + 16, as gaussnoise
        // has a mean of 128 by default. Sums above 255 near the right edge are clipped by the
        // cast.
        const vips::VImage picture =
            vips::VImage::bandjoin(
                {xyz[0] / 12.0 + noise / 4.0, xyz[1] / 8.0, (xyz[0] + xyz[1]) / 20.0 + noise / 8.0})
                .cast(VIPS_FORMAT_UCHAR);
        picture.jpegsave(Picture().c_str(), vips::VImage::option()->set("Q", 90));
        // An illustration as books carry them: flat colours and edges, 900 x 1100.
        const vips::VImage small = vips::VImage::xyz(900, 1100);
        // The first band steps by 40 every 64 columns: x = 130 gives floor(2.03) * 40 = 80. From x
        // = 448 on it would be 280 or more, which the cast clips to 255.
        const vips::VImage drawing =
            vips::VImage::bandjoin({(small[0] / 64).floor() * 40, (small[1] / 90).floor() * 25,
                                    (small[0] + small[1]) / 8})
                .cast(VIPS_FORMAT_UCHAR);
        drawing.pngsave(Drawing().c_str());
    }
    ~TImageBenchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    TImageBenchFolder(const TImageBenchFolder&) = delete;
    TImageBenchFolder& operator=(const TImageBenchFolder&) = delete;

    std::string Picture() const { return (Root / "source" / "photo.jpg").string(); }
    std::string BookPicture() const { return (Root / "OEBPS" / "photo.jpg").string(); }
    std::string Drawing() const { return (Root / "source" / "drawing.png").string(); }
    std::string BookDrawing() const { return (Root / "OEBPS" / "drawing.png").string(); }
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
// libvips computes on worker threads, whose work the main thread's CPU time leaves out, so the
// wall clock is measured.
BENCHMARK(BM_ResizeJpegToLimits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

void BM_ResizePngToLimits(benchmark::State& state) {
    const TImageBenchFolder folder;
    const qm::TImageOptions options;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove(folder.BookDrawing(), ec);
        qm::TPackage package(folder.Dirs().ToDir + "/");
        state.ResumeTiming();
        const qm::TResizedImage result = qm::ResizeImageFile(
            folder.Drawing(), qm::TImageFormat::Png, folder.Dirs(), options, package, false);
        if (result.FileName.empty())
            state.SkipWithError("the picture was not resized");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResizePngToLimits)->Unit(benchmark::kMillisecond);
