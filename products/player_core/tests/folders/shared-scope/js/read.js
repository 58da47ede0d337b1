console.log('score ' + score + ' NAME ' + NAME + ' ' + helper() + ' Sprite ' + typeof Sprite);
console.log('on window: score ' + typeof window.score + ' legacy ' + window.legacy + ' helper ' + typeof window.helper);
score += 1;
