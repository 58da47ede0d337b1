const context = document.getElementById('screen').getContext('2d');
let frames = 0;
const frame = () => {
  frames += 1;
  context.fillStyle = colour;
  context.fillRect(0, 0, 16, 16);
  if (frames < 30) {
    requestAnimationFrame(frame);
    return;
  }
  console.log('ota-game: published pixel ' + Array.from(context.getImageData(4, 4, 1, 1).data).join(','));
};
requestAnimationFrame(frame);
