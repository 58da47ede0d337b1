var colour = 'rgb(40, 80, 160)';
