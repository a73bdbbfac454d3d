import "vite/modulepreload-polyfill";

const video = document.querySelector("video");
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

if (video) {
  video.addEventListener("playing", () => video.classList.add("playing"));
  video.addEventListener("error", () => video.classList.remove("playing"), true);

  const updateSplash = () => {
    if (reducedMotion.matches) {
      video.pause();
      video.classList.remove("playing");
      return;
    }
    if (video.ended) return;
    video.play().catch(() => video.classList.remove("playing"));
  };

  reducedMotion.addEventListener("change", updateSplash);
  updateSplash();
}
