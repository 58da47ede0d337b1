# The canvas paint flush, canvas publications and frame sets.
